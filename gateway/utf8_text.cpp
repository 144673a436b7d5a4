#include "gateway/utf8_text.h"

namespace kelo::gateway {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct LeadByte {
    // Bytes in the whole sequence; 0 for a byte that cannot start one.
    std::size_t length;
    // The range allowed for the second byte, which excludes overlong forms, surrogates and
    // values above U+10FFFF.
    unsigned char second_low;
    unsigned char second_high;
};

LeadByte classify(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        const LeadByte kind = classify(lead);
        if (kind.length == 0) {
            text.append(replacement);
            ++i;
            continue;
        }
        // Count how many bytes after the lead continue the sequence correctly; a sequence
        // that stops early is replaced as a whole, and the byte that broke it is looked at
        // again as a possible start.
        std::size_t valid = 1;
        while (valid < kind.length && i + valid < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + valid]);
            const unsigned char low = valid == 1 ? kind.second_low : 0x80;
            const unsigned char high = valid == 1 ? kind.second_high : 0xBF;
            if (next < low || next > high) {
                break;
            }
            ++valid;
        }
        if (valid == kind.length) {
            text.append(bytes.substr(i, valid));
        } else {
            text.append(replacement);
        }
        i += valid;
    }
    return text;
}

std::string first_scalar_values(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a scalar value.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) {
                return std::string(text.substr(0, i));
            }
            ++count;
        }
    }
    return std::string(text);
}

}  // namespace kelo::gateway
