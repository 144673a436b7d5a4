// Authenticator codes against the published RFC 6238 SHA-1 vectors, and base32 exchange.
#include <gtest/gtest.h>

#include "simservice/totp.h"

namespace kelo::sim {
namespace {

// Pins code generation and matching to the RFC's shared key, whose 20 ASCII bytes are used as they
// are and not as base32. Time goes through totp_step to a step number, hotp_code turns that into
// digits, and match_totp returns the step that a code belongs to, or nothing.
const std::vector<std::uint8_t> rfc_key = [] {
    const std::string secret = "12345678901234567890";
    return std::vector<std::uint8_t>(secret.begin(), secret.end());
}();

TEST(Totp, MatchesTheRfcVectors) {
    const std::pair<std::int64_t, const char*> vectors[] = {
        {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
        {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
    };
    // Time 59 falls in step 1 with 30-second steps; codes are compared as texts, so the leading
    // zero of 07081804 counts.
    for (const auto& [time, code] : vectors) {
        EXPECT_EQ(hotp_code(rfc_key, static_cast<std::uint64_t>(totp_step(time)), 8), code) << time;
        // Six digits are the last six of the eight.
        EXPECT_EQ(hotp_code(rfc_key, static_cast<std::uint64_t>(totp_step(time))), std::string(code).substr(2)) << time;
    }
}

TEST(Totp, AcceptsOneStepEitherSideAndNothingFurther) {
    const std::int64_t now = 1234567890;
    const auto code_at = [](std::int64_t step) { return hotp_code(rfc_key, static_cast<std::uint64_t>(step)); };
    // 1234567890 / 30 is step 41152263, so codes of 41152262 to 41152264 match.
    const std::int64_t step = totp_step(now);
    EXPECT_EQ(match_totp(rfc_key, code_at(step), now), step);
    EXPECT_EQ(match_totp(rfc_key, code_at(step - 1), now), step - 1);
    EXPECT_EQ(match_totp(rfc_key, code_at(step + 1), now), step + 1);
    EXPECT_FALSE(match_totp(rfc_key, code_at(step - 2), now));
    EXPECT_FALSE(match_totp(rfc_key, code_at(step + 2), now));
    for (const char* malformed : {"", "12345", "1234567", "12a456", " 12345"})
        EXPECT_FALSE(match_totp(rfc_key, malformed, now)) << malformed;
}

TEST(Base32, RoundTripsAndReadsTheRfcAlphabet) {
    EXPECT_EQ(base32_encode(rfc_key), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    EXPECT_EQ(base32_decode("gezdgnbvgy3tqojqgezdgnbvgy3tqojq"), rfc_key);
    // Three bytes are 24 bits, so five characters hold them; encoding adds no padding, decoding
    // accepts it.
    EXPECT_EQ(base32_encode({'f', 'o', 'o'}), "MZXW6");
    EXPECT_EQ(base32_decode("MZXW6==="), (std::vector<std::uint8_t>{'f', 'o', 'o'}));
    EXPECT_FALSE(base32_decode("MZXW1"));
}

}  // namespace
}  // namespace kelo::sim
