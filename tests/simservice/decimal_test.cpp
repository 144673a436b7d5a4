// Decimal texts: what is read, how values are written and that arithmetic stays exact.
#include <gtest/gtest.h>

#include "simservice/decimal.h"

namespace kelo::sim {
namespace {

// `units` counts millionths, so "10.5" is 10'500'000; an empty optional means that the text must
// be refused.
struct ParseCase {
    const char* text;
    int max_decimals;
    std::optional<std::int64_t> units;
};

TEST(DecimalParse, AcceptsPlainDecimalTextsAndRefusesEverythingElse) {
    // Twelve whole digits are the most accepted: the largest value is 10^18 - 1 units, which fits
    // a signed 64-bit integer. Digits beyond max_decimals are refused, not rounded, as "12.345"
    // with 2 shows.
    const ParseCase cases[] = {
        {"0", 6, 0},
        {"100", 6, 100'000'000},
        {"10.5", 6, 10'500'000},
        {"0.000001", 6, 1},
        {"999999999999.999999", 6, 999'999'999'999'999'999},
        {"12.34", 2, 12'340'000},
        {"12.345", 2, std::nullopt},
        {"0.0000001", 6, std::nullopt},
        {"01", 6, std::nullopt},
        {"1.", 6, std::nullopt},
        {".5", 6, std::nullopt},
        {"+1", 6, std::nullopt},
        {"-1", 6, std::nullopt},
        {"1e3", 6, std::nullopt},
        {"", 6, std::nullopt},
        {"1 000", 6, std::nullopt},
        {"1000000000000", 6, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = Decimal::parse(c.text, c.max_decimals);
        if (c.units) {
            // Stops before an empty result would be read.
            ASSERT_TRUE(value) << c.text;
            EXPECT_EQ(value->units(), *c.units) << c.text;
        } else {
            EXPECT_FALSE(value) << c.text;
        }
    }
}

TEST(DecimalText, KeepsTwoDecimalsAndDropsOnlyTrailingZerosBeyondThem) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.00"},           {10'000'000, "10.00"},    {10'500'000, "10.50"}, {1, "0.000001"},
        {-2'500'000, "-2.50"}, {123'456'780, "123.45678"}, {-10'000, "-0.01"},
    };
    for (const auto& [units, text] : cases) EXPECT_EQ(Decimal::from_units(units).text(), text) << units;
    // fixed() keeps the zeros that text() drops.
    EXPECT_EQ(Decimal::from_units(0).fixed(6), "0.000000");
}

TEST(DecimalArithmetic, RoundsHalfAwayFromZeroWithoutBinaryFractions) {
    // 0.1 + 0.2 is exactly 0.3 here, unlike in binary floating point.
    EXPECT_EQ((*Decimal::parse("0.1") + *Decimal::parse("0.2")).text(), "0.30");
    // Multiplying units brings in a factor of a million too many: 100'000 times 2'350'000'000 must
    // be divided by it to give 235'000'000.
    EXPECT_EQ(Decimal::parse("0.10")->times(*Decimal::parse("2350")).text(), "235.00");
    // Scales by a fraction: 50 times 6 over 100.
    EXPECT_EQ(Decimal::parse("50")->scaled(6, 100).text(), "3.00");
    // Rounding half to even would give 0.12 here; the negated value shows that halves move away
    // from zero on both sides.
    EXPECT_EQ(Decimal::parse("0.125")->rounded(2).text(), "0.13");
    EXPECT_EQ((-*Decimal::parse("0.125")).rounded(2).text(), "-0.13");
    EXPECT_EQ(Decimal::parse("0.124")->rounded(2).text(), "0.12");
    EXPECT_EQ(Decimal::parse("12345678.99")->integer_digits(), 8);
    // The zero before the point counts as one digit.
    EXPECT_EQ(Decimal::parse("0.5")->integer_digits(), 1);
}

}  // namespace
}  // namespace kelo::sim
