// The rules follow what the Linux transport's URL parser accepts for the service's URLs, so
// that both transports send the same requests and refuse the same ones.
#include "gateway/https_url.h"

#include <charconv>

namespace kelo::gateway {
namespace {

// Folds ASCII letters only, without the locale: bytes of 0x80 and above come back unchanged, and
// the host checks then refuse them.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` must already be in lower case or its capitals would never
// match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower_ascii(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The parameter is unsigned so that bytes of 0x80 and above compare as 128 to 255; as negative
// chars they would fall under the 0x20 test.
bool unsendable(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '#'; }

std::optional<std::uint16_t> parse_port(std::string_view digits) {
    // Five digits hold at most 99999, so the number cannot overflow `unsigned`. Leading zeros
    // count towards the limit: "00443" gives 443, "000443" is refused.
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit without an error, so the `end` test is what refuses
    // "80a". The range test makes the narrowing cast below lossless.
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<HttpsTarget> split_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!starts_with_ignoring_case(url, scheme)) {
        return std::nullopt;
    }
    for (const char c : url) {
        if (unsendable(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    std::string_view rest = url.substr(scheme.size());
    const std::size_t authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // Only the authority is searched, so an "@" in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    HttpsTarget parts;
    std::string_view host;
    std::string_view port_text;
    bool has_port = false;
    // An IPv6 address holds colons itself, so the port is looked for only after the closing
    // bracket. "[::1]:8443" gives the host "::1" and the port text "8443".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return std::nullopt;
            }
            has_port = true;
            port_text = after.substr(1);
        }
        for (const char c : host) {
            const char l = lower_ascii(c);
            if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f') || l == ':' || l == '.')) {
                return std::nullopt;
            }
        }
    } else {
        // The first colon splits, so "h:1:2" leaves "1:2" as port text, which parse_port refuses.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
        for (const char c : host) {
            if (!is_host_byte(lower_ascii(c))) {
                return std::nullopt;
            }
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    // A colon with nothing after it is refused by parse_port; the default of 443 stands only when
    // there is no colon.
    if (has_port) {
        const auto port = parse_port(port_text);
        if (!port) {
            return std::nullopt;
        }
        parts.port = *port;
    }
    for (const char c : host) {
        parts.host.push_back(lower_ascii(c));
    }

    static constexpr char hex[] = "0123456789ABCDEF";
    // An empty target becomes "/", and "?x=1" becomes "/?x=1".
    if (!target.starts_with('/')) {
        parts.request_target.push_back('/');
    }
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        // The high and low four bits each pick a digit: 0xE9 gives hex[14] and hex[9], so "%E9".
        if (byte >= 0x80) {
            parts.request_target += {'%', hex[byte >> 4], hex[byte & 0x0F]};
        } else {
            parts.request_target.push_back(c);
        }
    }
    return parts;
}

}  // namespace kelo::gateway
