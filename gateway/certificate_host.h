// Whether a server certificate names the host a transport connected to: an IP address must
// be one of its iPAddress names, any other host one of its dNSName names, a wildcard standing
// for exactly one whole left-most label. The subject's common name is never consulted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/x509_certificate.h"

namespace kelo::gateway {

// The 4 bytes of a dotted-decimal IPv4 address or the 16 bytes of an IPv6 address (without
// brackets, "::" and a trailing IPv4 part allowed); empty for anything else.
std::optional<std::string> ip_address_bytes(std::string_view host);

// `host` as a transport took it from the URL (split_https_url's host).
bool certificate_names_host(const CertificateFacts& certificate, std::string_view host);

}  // namespace kelo::gateway
