#include "gateway/trust_anchors.h"

#include "gateway/https_client.h"

namespace kelo::gateway {

std::expected<TrustAnchors, std::string> TrustAnchors::from_pem(std::string_view builtin_pem,
                                                                std::string_view extra_pem) {
    TrustAnchors anchors;
    // Like the Linux trust store: the built-in text, and an extra text when there is one, must
    // each hold at least one certificate, and every certificate must be readable.
    auto add = [&anchors](std::string_view text) {
        const auto certificates = certificates_from_pem(text);
        if (!certificates || certificates->empty()) {
            return false;
        }
        for (const std::string& der : *certificates) {
            const auto facts = read_certificate(der);
            if (!facts) {
                return false;
            }
            // The system bundle may list a root twice; it is kept once.
            if (anchors.keys_.emplace(facts->subject, facts->public_key).second) {
                anchors.certificates_.push_back(der);
            }
        }
        return true;
    };
    if (!add(builtin_pem) || (!extra_pem.empty() && !add(extra_pem))) {
        return std::unexpected(std::string(client_setup_failed_message));
    }
    return anchors;
}

bool TrustAnchors::contains(const CertificateFacts& certificate) const {
    return keys_.contains({certificate.subject, certificate.public_key});
}

}  // namespace kelo::gateway
