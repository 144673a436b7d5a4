// Ending the service when its standard input closes: a service started by a client for that
// client alone ends with it, also when the client is killed or crashes, because the system
// closes the client's end of the pipe whatever way the client ends.
#pragma once

namespace kelo::sim {

// Starts a thread that reads standard input until its end or a read failure and then asks the
// process to stop, as SIGTERM does. Call it after block_stop_signals.
void stop_when_input_ends();

}  // namespace kelo::sim
