// The rules are those of RFC 6125 as common TLS clients apply them: names compare without
// regard to ASCII case and to one final dot; "*" may only be the whole first label of a name
// with at least two labels after it, and never matches an IP address; a name holding a byte
// that no host name can hold matches nothing.
#include "gateway/certificate_host.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace kelo::gateway {
namespace {

// Decides whether a certificate covers a host by sending the host down one of two paths. Text that
// parses as an IPv4 or IPv6 address becomes 4 or 16 raw bytes and is looked up only among the
// certificate's addresses. Other text is normalised, checked for form and compared with the DNS
// names, wildcards included. The parsers report failure as an empty optional, so a malformed IPv6
// address falls through to the name path, where its colon gets it refused.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both sides of a name comparison pass through here, so later steps can compare bytes directly:
// "Example.COM." becomes "example.com".
std::string normalised(std::string_view name) {
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        out.push_back(lower_ascii(c));
    }
    return out;
}

// Upper-case letters are missing because callers normalise first. "*" is missing too, which is
// what refuses a wildcard such as "f*.example.com" in name_matches().
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool well_formed_name(std::string_view name) {
    if (name.empty() || name.starts_with('.') || name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), is_name_byte);
}

// Only the pattern is normalised here; `host` must already be normalised and well formed, as
// certificate_names_host() ensures.
bool name_matches(std::string pattern, const std::string& host) {
    pattern = normalised(pattern);
    if (pattern.starts_with("*.")) {
        // The suffix keeps its leading dot, so "*.example.com" cannot match "badexample.com".
        const std::string_view suffix = std::string_view(pattern).substr(1);
        // At least two labels after the wildcard: "*.example.com", never "*.com".
        if (!well_formed_name(suffix.substr(1)) || suffix.substr(1).find('.') == std::string_view::npos) {
            return false;
        }
        if (!host.ends_with(suffix)) {
            return false;
        }
        // For "api.example.com" this leaves "api", which matches; "a.b.example.com" leaves "a.b",
        // which is refused because the wildcard stands for a single label.
        const std::string_view first_label = std::string_view(host).substr(0, host.size() - suffix.size());
        return !first_label.empty() && first_label.find('.') == std::string_view::npos;
    }
    return well_formed_name(pattern) && pattern == host;
}

std::optional<std::string> ipv4_bytes(std::string_view text) {
    std::string bytes;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part runs to the end of the text, so a fifth part stays inside it: in
        // "1.2.3.4.5" it is "4.5", where the number parser stops at the dot and the address is
        // refused.
        const std::size_t dot = part < 3 ? text.find('.', start) : text.size();
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view digits = text.substr(start, dot - start);
        // No leading zeros: "010" would mean 8 to some readers and 10 to others.
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
            return std::nullopt;
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || value > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(value));
        start = dot + 1;
    }
    return bytes;
}

// Four digits reach at most FFFF, so the narrowing cast loses nothing. The parser must consume the
// whole part, which also refuses a "0x" prefix.
std::optional<std::uint16_t> hex_group(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The groups of one side of "::" (or of the whole address); a last part with dots is an
// IPv4 address worth two groups, allowed only where `may_end_in_ipv4`.
std::optional<std::vector<std::uint16_t>> hex_groups(std::string_view text, bool may_end_in_ipv4) {
    std::vector<std::uint16_t> groups;
    // Empty text is a success with no groups, which lets either side of "::" be empty, as in
    // "::1". An empty part within longer text, as in "1:", still fails in hex_group().
    if (text.empty()) {
        return groups;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                                           : colon - start);
        if (colon == std::string_view::npos && may_end_in_ipv4 && part.find('.') != std::string_view::npos) {
            const auto v4 = ipv4_bytes(part);
            if (!v4) {
                return std::nullopt;
            }
            groups.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>((*v4)[0]) << 8) |
                                                        static_cast<unsigned char>((*v4)[1])));
            groups.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>((*v4)[2]) << 8) |
                                                        static_cast<unsigned char>((*v4)[3])));
            return groups;
        }
        const auto group = hex_group(part);
        if (!group) {
            return std::nullopt;
        }
        groups.push_back(*group);
        if (colon == std::string_view::npos) {
            return groups;
        }
        start = colon + 1;
    }
}

std::optional<std::string> ipv6_bytes(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> groups;
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos) {
        // Searching from gap + 1 instead of gap + 2 also catches the overlapping pair in ":::".
        if (text.find("::", gap + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        // The head may not end in dotted form, since an IPv4 part is allowed only at the very end
        // of an address.
        const auto head = hex_groups(text.substr(0, gap), false);
        const auto tail = hex_groups(text.substr(gap + 2), true);
        // "::" stands for at least one group of zeros.
        if (!head || !tail || head->size() + tail->size() > 7) {
            return std::nullopt;
        }
        groups = *head;
        // For "2001:db8::1" the head has two groups and the tail one: resizing to 7 adds five zero
        // groups, and the tail makes eight. The limit of 7 above ensures that this only ever grows
        // the list.
        groups.resize(8 - tail->size(), 0);
        groups.insert(groups.end(), tail->begin(), tail->end());
    } else {
        const auto all = hex_groups(text, true);
        if (!all || all->size() != 8) {
            return std::nullopt;
        }
        groups = *all;
    }
    std::string bytes;
    for (const std::uint16_t group : groups) {
        // The high byte goes first, so the result is in network order, like the IPv4 bytes.
        bytes += {static_cast<char>(group >> 8), static_cast<char>(group & 0xFF)};
    }
    return bytes;
}

}  // namespace

std::optional<std::string> ip_address_bytes(std::string_view host) {
    if (auto v4 = ipv4_bytes(host)) {
        return v4;
    }
    return ipv6_bytes(host);
}

bool certificate_names_host(const CertificateFacts& certificate, std::string_view host) {
    if (const auto address = ip_address_bytes(host)) {
        return std::find(certificate.ip_addresses.begin(), certificate.ip_addresses.end(), *address) !=
               certificate.ip_addresses.end();
    }
    const std::string wanted = normalised(host);
    if (!well_formed_name(wanted)) {
        return false;
    }
    return std::any_of(certificate.dns_names.begin(), certificate.dns_names.end(),
                       [&wanted](const std::string& name) { return name_matches(name, wanted); });
}

}  // namespace kelo::gateway
