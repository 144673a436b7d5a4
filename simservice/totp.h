// Time-based one-time codes for the withdrawal authenticator: HMAC-SHA1, 30-second steps,
// six digits, with the shared secret exchanged as base32 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::sim {

std::string base32_encode(const std::vector<std::uint8_t>& bytes);
// Upper- or lower-case base32 without padding; spaces are ignored. Empty on a bad character.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// The counter-based code for `counter` with `digits` digits (RFC 4226), zero-padded.
std::string hotp_code(const std::vector<std::uint8_t>& key, std::uint64_t counter, int digits = 6);

// The 30-second step that `unix_seconds` falls into.
constexpr std::int64_t totp_step(std::int64_t unix_seconds) { return unix_seconds / 30; }

// The step whose code equals `code`, searching the current step and one on either side;
// empty when none matches or the code is not six digits.
std::optional<std::int64_t> match_totp(const std::vector<std::uint8_t>& key, std::string_view code,
                                       std::int64_t unix_seconds);

}  // namespace kelo::sim
