// The parts of an https URL that a transport needs to connect and to ask for it: the host it
// dials and checks the certificate against, the port, and the request target exactly as it
// goes into the request line. Used by transports that take these parts apart (WinHTTP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::gateway {

struct HttpsTarget {
    // A registered name in lower case, an IPv4 address, or an IPv6 address without brackets.
    std::string host;
    std::uint16_t port = 443;
    // The path and query as the request line carries them, beginning "/". Bytes of 0x80 and
    // above are written as %XX escapes (a URI holds ASCII only), every other byte as it came.
    std::string request_target;
};

// Splits `url`; empty when it is not an https URL (any case of the scheme name), names user
// information, has an empty host, a port outside 1-65535, or holds a space, a control byte,
// DEL or "#" anywhere: such a URL cannot be sent as it is, and nothing in it is re-encoded to
// make it sendable except the non-ASCII bytes above.
std::optional<HttpsTarget> split_https_url(std::string_view url);

}  // namespace kelo::gateway
