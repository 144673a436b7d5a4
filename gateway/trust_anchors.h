// The certification authorities that may vouch for the service, for a transport that checks
// the chain's end itself: the built-in public roots plus the extra certificates of a
// development or test build. A certificate is an anchor when its subject and public key are
// those of one of them, so a re-issued copy of a root (same name, same key) counts too.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/x509_certificate.h"

namespace kelo::gateway {

class TrustAnchors {
public:
    // Fails with the client set-up sentence when a certificate of either text cannot be read
    // or the built-in text holds none.
    static std::expected<TrustAnchors, std::string> from_pem(std::string_view builtin_pem, std::string_view extra_pem);

    bool contains(const CertificateFacts& certificate) const;

    // The DER bytes of every anchor, for a chain builder that needs them as certificates.
    const std::vector<std::string>& certificates() const { return certificates_; }

private:
    std::set<std::pair<std::string, std::string>> keys_;
    std::vector<std::string> certificates_;
};

}  // namespace kelo::gateway
