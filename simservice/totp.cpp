// HOTP/TOTP over OpenSSL's HMAC.
#include "simservice/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kelo::sim {

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

std::string base32_encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        // Bits above the pending ones shift out of the 32-bit buffer harmlessly, since the mask
        // reads just the five wanted. One byte 0xFF yields index 31, '7'; its last three bits are
        // padded to 11100, index 28, '4'.
        buffer = buffer << 8 | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 0x1f];
            bits -= 5;
        }
    }
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 0x1f];
    return out;
}

std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == ' ' || c == '=') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const auto index = alphabet.find(c);
        if (index == std::string_view::npos) return std::nullopt;
        buffer = buffer << 5 | static_cast<std::uint32_t>(index);
        bits += 5;
        // At most seven bits wait here, so five more complete no more than one byte. Leftover bits
        // are dropped: "74" brings ten bits, giving 0xFF and two discarded.
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

std::string hotp_code(const std::vector<std::uint8_t>& key, std::uint64_t counter, int digits) {
    std::uint8_t message[8];
    // The counter is laid out big-endian, as the HOTP standard requires.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<std::uint8_t>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, mac, &mac_length);
    // SHA-1 gives 20 bytes and the offset is at most 15, so the four-byte read stays inside the
    // MAC. The 0x7f mask keeps the value to 31 bits.
    const int offset = mac[mac_length - 1] & 0x0f;
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // With six digits, 1234005678 leaves 5678 and is padded to "005678". Ten digits would overflow
    // the 32-bit modulus.
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    code.insert(0, static_cast<std::size_t>(digits) - code.size(), '0');
    return code;
}

std::optional<std::int64_t> match_totp(const std::vector<std::uint8_t>& key, std::string_view code,
                                       std::int64_t unix_seconds) {
    if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::int64_t step = totp_step(unix_seconds);
    // The current step is tried first. At second 59 the order is 1, 0, 2; at step 0 the candidate
    // -1 is skipped before the unsigned cast could turn it into a huge counter.
    for (std::int64_t candidate : {step, step - 1, step + 1}) {
        if (candidate >= 0 && hotp_code(key, static_cast<std::uint64_t>(candidate)) == code) return candidate;
    }
    return std::nullopt;
}

}  // namespace kelo::sim
