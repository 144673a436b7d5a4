// Salted password hashes (PBKDF2-HMAC-SHA256). Only the hash text is ever kept; it names its
// own iteration count and salt, so stored hashes stay readable if the default changes.
#pragma once

#include <string>
#include <string_view>

namespace kelo::sim {

inline constexpr int default_password_iterations = 100'000;

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh 16-byte salt.
std::string hash_password(std::string_view password, int iterations = default_password_iterations);
// True when `password` produces `stored`; compares in constant time. A malformed stored
// text never matches.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace kelo::sim
