// The C runtime opens standard input and output in text mode; binary mode is set on their
// descriptors, which both the C streams and the C++ streams over them write through.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/standard_streams.h"

namespace kelo::platform {

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace kelo::platform
