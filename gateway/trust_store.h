// The certificate store that verifies the service: the built-in public roots plus the extra
// certificates a development or test build trusts. It is built once per process for each
// set of extra certificates and then shared, unchanged, by every connection.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <openssl/x509.h>

namespace kelo::gateway {

// The shared store for `extra_ca_pem` (empty: the built-in roots only), or, with
// `extra_only`, for those certificates alone. The store lives until the process ends and must
// not be changed by its users; a connection that keeps it takes its own reference. Fails when
// a certificate cannot be read, or when `extra_only` is given no certificate.
std::expected<X509_STORE*, std::string> shared_trust_store(std::string_view extra_ca_pem, bool extra_only = false);

// Adds every certificate of the PEM text to `store`; false when the text holds none or a
// certificate cannot be read.
bool add_pem_certificates(X509_STORE* store, std::string_view pem);

}  // namespace kelo::gateway
