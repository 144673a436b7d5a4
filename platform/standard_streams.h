// The standard input and output of the programs that speak JSON lines over them (the bridge,
// the developer console): every byte passes unchanged, so a line ends in "\n" alone on every
// platform and no byte of the input ends it early.
#pragma once

namespace kelo::platform {

// Takes standard input and output out of the platform's text mode, where it has one (Windows
// writes "\r\n" for "\n" and stops reading at a Ctrl-Z byte). Call it before the first read
// or write. It can only fail for a stream the process does not have, whose reads and writes
// then fail on their own.
void use_binary_standard_streams();

}  // namespace kelo::platform
