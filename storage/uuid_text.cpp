// UUID formatting and parsing of the accepted text forms.
#include "storage/uuid_text.h"

namespace kelo::storage {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Gives 0 to 15 for a digit in either case and -1 for any other character, hyphens included, so
// parse_digits needs only a sign test to refuse bad input.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Reads 32 hexadecimal digits, skipping the hyphens of the 36-character form when `hyphenated`.
std::optional<UuidBytes> parse_digits(std::string_view text, bool hyphenated) {
    // Starts at zero because the digits are ORed in one by one. The text must be 32 characters, or
    // 36 when hyphenated, so that digit / 2 stays within the 16 bytes; parse_uuid ensures this by
    // size.
    UuidBytes bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && is_hyphen_position(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hex_value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // An even digit fills the high half of its byte and an odd one the low half: "a7" gives
        // 0xa0, then 0xa7.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
        ++digit;
    }
    return bytes;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string format_uuid(const UuidBytes& bytes) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(hex_digits[bytes[i] >> 4]);
        text.push_back(hex_digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
    constexpr std::string_view urn_prefix = "urn:uuid:";
    // The length alone picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters
    // of the prefix. Empty text falls to the default and gives nullopt.
    switch (text.size()) {
    case 32:
        return parse_digits(text, false);
    case 36:
        return parse_digits(text, true);
    case 38:
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        return parse_digits(text.substr(1, 36), true);
    case 45:
        if (!equals_ignoring_ascii_case(text.substr(0, urn_prefix.size()), urn_prefix)) {
            return std::nullopt;
        }
        return parse_digits(text.substr(urn_prefix.size()), true);
    default:
        return std::nullopt;
    }
}

UuidBytes as_random_uuid(UuidBytes bytes) {
    // Only the high half changes, so 0xff becomes 0x4f.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    // Only the top two bits change: 0xff becomes 0xbf and 0x00 becomes 0x80.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return bytes;
}

}  // namespace kelo::storage
