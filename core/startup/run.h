// The client's entry operation.
#pragma once

namespace kelo::startup {

// Creates the empty client state, registers the six commands with the shell and runs the shell
// until the window is closed; then the process ends. When the shell cannot start, writes the
// reason to standard error and ends the process with a failure status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace kelo::startup
