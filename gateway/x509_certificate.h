// What the transports' own certificate checks need to know of an X.509 certificate, read from
// its DER bytes: the subject and public key that make it a trust anchor, and the DNS names and
// IP addresses of its subject alternative names that the service's host must be among. Also
// the DER certificates of a PEM text. The bytes come from the network, so reading never
// trusts a length and refuses anything that is not a well-formed certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::gateway {

struct CertificateFacts {
    // The DER encodings (tag and length included) of the subject name and of the subject
    // public key information.
    std::string subject;
    std::string public_key;
    // dNSName entries as written, and iPAddress entries as their 4 or 16 address bytes.
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_addresses;
};

// The facts of one DER certificate with nothing after it; empty when the bytes are not one,
// or when the certificate names its alternative names twice.
std::optional<CertificateFacts> read_certificate(std::string_view der);

// The DER bytes of every "CERTIFICATE" block of `pem`, in order; empty when a block is
// damaged (not base64, or no end line). Text between blocks is ignored.
std::optional<std::vector<std::string>> certificates_from_pem(std::string_view pem);

}  // namespace kelo::gateway
