// Randomness through OpenSSL's generator, which draws on the operating system.
#include "simservice/secure_random.h"

#include <cstdlib>
#include <string_view>

#include <openssl/rand.h>

namespace kelo::sim {

// Draws bytes from OpenSSL and shapes them into hex text, UUIDs, integers within a range and text
// over an alphabet. If the generator fails the process aborts, so callers have no error to handle
// and never go on with unfilled bytes.
std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) std::abort();
    return bytes;
}

std::string hex_encode(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string random_hex(std::size_t byte_count) { return hex_encode(random_bytes(byte_count)); }

std::string random_uuid() {
    auto bytes = random_bytes(16);
    // Marks the UUID as version 4 here and sets the standard variant in byte 8, which leaves 122
    // random bits.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string hex = hex_encode(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

// Both ends are included, and `low` must not exceed `high`.
std::int64_t random_between(std::int64_t low, std::int64_t high) {
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    // Rejection sampling keeps every value equally likely.
    const std::uint64_t limit = span == 0 ? 0 : UINT64_MAX - UINT64_MAX % span;
    for (;;) {
        const auto bytes = random_bytes(8);
        std::uint64_t value = 0;
        for (std::uint8_t b : bytes) value = value << 8 | b;
        if (span == 0) return static_cast<std::int64_t>(value);
        // `limit` is a multiple of `span`, so the remainder favours no value. For a span of 10 the
        // six highest 64-bit values are drawn again.
        if (value < limit) return low + static_cast<std::int64_t>(value % span);
    }
}

// The alphabet must not be empty, since indexes run from 0 to its size minus 1. A character listed
// twice is picked twice as often.
std::string random_text(std::size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[static_cast<std::size_t>(random_between(0, static_cast<std::int64_t>(alphabet.size()) - 1))];
    return out;
}

}  // namespace kelo::sim
