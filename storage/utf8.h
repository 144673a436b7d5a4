// Strict UTF-8 validation of stored plain text.
#pragma once

#include <cstdint>
#include <span>

namespace kelo::storage {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace kelo::storage
