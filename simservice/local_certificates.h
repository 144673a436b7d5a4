// The certificates of a service that runs on the user's own machine for that user's client
// alone: a certificate authority made there and a server certificate for 127.0.0.1 signed by
// it, kept in the service's state directory. No certificate or key ships with the program.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace kelo::sim {

struct LocalCertificates {
    // The authority the client trusts, and nothing else, for the service's loopback address.
    std::filesystem::path authority;
    std::filesystem::path certificate;
    std::filesystem::path private_key;
};

// File names inside the state directory.
inline constexpr const char* local_authority_file = "ca.pem";
inline constexpr const char* local_certificate_file = "server.pem";
inline constexpr const char* local_private_key_file = "server-key.pem";

// How long a made pair is valid, and how close to its end it is made afresh.
inline constexpr std::chrono::days local_certificate_lifetime{825};
inline constexpr std::chrono::days local_certificate_renewal{30};

// Uses the certificates in `state_dir` when they are whole, belong together, name 127.0.0.1
// and stay valid for longer than the renewal period; otherwise makes a new authority and server
// certificate there. The authority's private key signs the server certificate and is dropped
// without ever being written, so nothing else can be issued under it; the server's key is
// written readable by its owner only, in a directory that only its owner can enter. Two
// services starting at once in the same directory take turns.
std::expected<LocalCertificates, std::string> ensure_local_certificates(const std::filesystem::path& state_dir);

}  // namespace kelo::sim
