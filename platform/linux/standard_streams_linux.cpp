// Linux has no text mode: standard input and output already pass every byte unchanged.
#include "platform/standard_streams.h"

namespace kelo::platform {

void use_binary_standard_streams() {}

}  // namespace kelo::platform
