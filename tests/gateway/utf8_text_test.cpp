// Decoding the service's answer bytes and cutting messages by characters.
#include "gateway/utf8_text.h"

#include <gtest/gtest.h>

namespace kelo::test {
namespace {

using gateway::decode_utf8_lossy;
using gateway::first_scalar_values;

const std::string fffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, KeepsWellFormedTextAndReplacesEachMaximalIllFormedPart) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain {\"a\":1}", "plain {\"a\":1}"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a\x80z", "a" + fffd + "z"},
        {"\xFF\xFE", fffd + fffd},
        // Overlong forms and surrogates: every byte is its own ill-formed part.
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\xAF", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        // A sequence cut short is one part, and the byte that broke it starts anew.
        {"\xE4\xB8z", fffd + "z"},
        {"\xE4\xB8", fffd},
        {"\xF0\x9F\x98", fffd},
        {"\xE4\xB8\xE4\xB8\xAD", fffd + "\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    }
}

TEST(FirstScalarValues, CutsAfterCharactersNotBytes) {
    const std::string chinese = "\xE4\xB8\xAD";
    std::string three_hundred;
    for (int i = 0; i < 300; ++i) {
        three_hundred += chinese;
    }
    std::string two_twenty;
    for (int i = 0; i < 220; ++i) {
        two_twenty += chinese;
    }
    EXPECT_EQ(first_scalar_values(three_hundred, 220), two_twenty);
    EXPECT_EQ(first_scalar_values(std::string(300, 'x'), 220), std::string(220, 'x'));
    EXPECT_EQ(first_scalar_values("short", 220), "short");
    EXPECT_EQ(first_scalar_values("", 220), "");
    EXPECT_EQ(first_scalar_values("a\xF0\x9F\x98\x80" "b", 2), "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kelo::test
