// The incremental UTF-8 check, fed whole and split at every position.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bridge_utf8.h"

namespace kelo::core {
namespace {

// Checks Utf8Check, which judges bytes as they arrive: feed tells whether they are still
// acceptable as UTF-8, and complete whether they also stop at the end of a character. Each case is
// fed once whole and then cut in two at every position, with the same verdict expected, so the
// state kept between two feeds is tried inside the multi-byte characters as well.
struct Utf8Case {
    const char* name;
    std::string bytes;
    // Whether feeding every byte succeeds.
    bool accepted;
    // Whether the bytes also end on a finished character.
    bool complete;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// The span points into `text`, so the string must outlive it; a temporary lasts only to the end of
// the full expression.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Utf8CheckCases : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8CheckCases, JudgesTheBytesAlikeWholeOrInPieces) {
    const Utf8Case& c = GetParam();
    Utf8Check whole;
    EXPECT_EQ(whole.feed(as_bytes(c.bytes)), c.accepted);
    EXPECT_EQ(whole.complete(), c.complete);
    // Both ends are included, so an empty piece is fed first (split 0) and last (split equal to
    // the size) and must change nothing.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
        Utf8Check pieces;
        const auto bytes = as_bytes(c.bytes);
        const bool first = pieces.feed(bytes.first(split));
        const bool second = pieces.feed(bytes.subspan(split));
        // The bad byte may fall in either piece: with valid_then_invalid cut at 2, the first feed
        // succeeds and the second fails.
        EXPECT_EQ(first && second, c.accepted) << "split at " << split;
        EXPECT_EQ(pieces.complete(), c.complete) << "split at " << split;
    }
}

// Only cut_character is accepted yet incomplete; a refused case is expected to be incomplete too.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8CheckCases,
    testing::Values(Utf8Case{"empty", "", true, true}, Utf8Case{"ascii", "{\"ok\":true}\n", true, true},
                    Utf8Case{"two_byte", "\xc2\xa9", true, true},
                    Utf8Case{"chinese", "\xe4\xbb\xb7\xe6\xa0\xbc", true, true},
                    Utf8Case{"four_byte", "\xf0\x9f\x98\x80", true, true},
                    Utf8Case{"highest_code_point", "\xf4\x8f\xbf\xbf", true, true},
                    Utf8Case{"cut_character", "\xe4\xbb", true, false},
                    Utf8Case{"stray_continuation", "\x80", false, false},
                    Utf8Case{"invalid_lead", "\xff", false, false},
                    Utf8Case{"overlong_two_byte", "\xc0\xaf", false, false},
                    Utf8Case{"overlong_three_byte", "\xe0\x80\xaf", false, false},
                    Utf8Case{"overlong_four_byte", "\xf0\x80\x80\xaf", false, false},
                    Utf8Case{"surrogate", "\xed\xa0\x80", false, false},
                    Utf8Case{"above_highest_code_point", "\xf4\x90\x80\x80", false, false},
                    Utf8Case{"lead_then_ascii", "\xc3\x28", false, false},
                    Utf8Case{"valid_then_invalid", "ok\xfe", false, false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Utf8Check, StaysFailedAfterInvalidBytes) {
    Utf8Check check;
    EXPECT_FALSE(check.feed(as_bytes("\xff")));
    // Plain ASCII would pass on a fresh check; it fails here because the earlier failure is
    // remembered.
    EXPECT_FALSE(check.feed(as_bytes("plain")));
    EXPECT_FALSE(check.complete());
}

}  // namespace
}  // namespace kelo::core
