// Waiting for the request to stop (SIGTERM or SIGINT), so that the program can shut its
// server down cleanly instead of being cut off.
#pragma once

namespace kelo::sim {

// Blocks both signals for this thread and every thread started after it; call it first.
void block_stop_signals();
// Returns once one of the two signals has arrived.
void wait_for_stop_signal();

}  // namespace kelo::sim
