// How the Windows transport makes sure of the service before WinHTTP may send it anything:
// the certificate must name the host (an IP address among its IP-address names, any other
// host among its DNS names) and its chain must end in one of the built-in roots or the
// build's extra CA; the system's trust store can neither widen nor stand in for that set.
//
// WinHTTP shows the certificate only once its own handshake is done, and a request closed
// then may still be sent (Wine sends it), so the check is made first on a TLS handshake of
// this module's own, which sends no application data at all, and again on WinHTTP's
// connection before the request is sent.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gateway/trust_anchors.h"

namespace kelo::gateway {

// The anchors, and a certificate store holding them for the system's chain builder.
struct TrustedRoots {
    TrustAnchors anchors;
    HCERTSTORE store = nullptr;
};

// Made once per process for each extra CA text and never freed, since request threads may
// still check a chain while the process ends. Fails with the client set-up sentence.
std::expected<const TrustedRoots*, std::string> shared_trusted_roots(std::string_view extra_ca_pem);

// Whether `certificate`, with the certificates its server sent in its store, names `host` and
// has a chain that the system finds sound (signatures, validity, server use) ending in one of
// `roots`. Nothing is fetched from the network for the chain.
bool certificate_acceptable(PCCERT_CONTEXT certificate, const std::string& host, const TrustedRoots& roots);

// Connects to `host`:`port`, completes a TLS handshake (the server proving it holds the key of
// its certificate) and closes the connection without sending anything else; whether the
// server's certificate is acceptable. False too when connecting or the handshake fails or
// `deadline` passes.
bool handshake_proves_server(const std::string& host, std::uint16_t port, const TrustedRoots& roots,
                             std::chrono::steady_clock::time_point deadline);

}  // namespace kelo::gateway
