// Unpredictable identifiers and secrets: session tokens, request and challenge numbers,
// salts, authenticator secrets and simulated addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::sim {

// Bytes from the operating system's generator (through OpenSSL). Aborts the process if the
// generator fails, since no identifier may ever be guessable.
std::vector<std::uint8_t> random_bytes(std::size_t count);
std::string random_hex(std::size_t byte_count);
// A version-4 UUID in its 36-character lower-case form.
std::string random_uuid();
// A uniformly chosen whole number in [low, high].
std::int64_t random_between(std::int64_t low, std::int64_t high);
// `length` characters drawn from `alphabet`.
std::string random_text(std::size_t length, std::string_view alphabet);

std::string hex_encode(const std::vector<std::uint8_t>& bytes);

}  // namespace kelo::sim
