// UUID text forms: the lower-case hyphenated form the client writes, and the four forms it
// accepts when reading a request number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::storage {

using UuidBytes = std::array<std::uint8_t, 16>;

// The 36-character lower-case hyphenated form (8-4-4-4-12).
std::string format_uuid(const UuidBytes& bytes);

// Accepts the hyphenated form, the 32 digits without hyphens, the hyphenated form in braces
// and the hyphenated form after "urn:uuid:" (prefix in either case); digits in either case.
std::optional<UuidBytes> parse_uuid(std::string_view text);

// Sets the version nibble to 4 and the variant bits to 10, turning 16 random bytes into a
// random UUID.
UuidBytes as_random_uuid(UuidBytes bytes);

}  // namespace kelo::storage
