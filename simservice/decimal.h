// Exact decimal amounts for money, lots and prices: scaled integers with six decimals, read
// from and written as decimal texts, never as binary floating point.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::sim {

class Decimal {
public:
    static constexpr int scale = 6;
    static constexpr std::int64_t one = 1'000'000;

    constexpr Decimal() = default;
    static constexpr Decimal from_units(std::int64_t units) { return Decimal(units); }
    static constexpr Decimal from_int(std::int64_t whole) { return Decimal(whole * one); }
    static constexpr Decimal from_cents(std::int64_t cents) { return Decimal(cents * (one / 100)); }

    // Reads an unsigned decimal text: an integer part of "0" or 1 to 12 digits without a
    // leading zero, optionally "." and 1 to `max_decimals` digits. No sign, no exponent.
    static std::optional<Decimal> parse(std::string_view text, int max_decimals = scale);

    // The value as a decimal text with at least `min_decimals` decimals (trailing zeros beyond
    // them dropped), and a leading "-" when negative.
    std::string text(int min_decimals = 2) const;
    // The value with exactly `decimals` decimals, rounded half away from zero.
    std::string fixed(int decimals) const;

    constexpr std::int64_t units() const { return units_; }
    constexpr bool is_zero() const { return units_ == 0; }
    constexpr bool is_negative() const { return units_ < 0; }
    // Digits before the point, ignoring the sign.
    int integer_digits() const;

    // Product rounded half away from zero to six decimals.
    Decimal times(Decimal other) const;
    // This amount times a whole number.
    Decimal times(std::int64_t factor) const { return Decimal(units_ * factor); }
    // This amount times `numerator / denominator`, rounded half away from zero.
    Decimal scaled(std::int64_t numerator, std::int64_t denominator) const;
    // Rounded half away from zero to `decimals` decimals.
    Decimal rounded(int decimals) const;

    constexpr Decimal operator+(Decimal other) const { return Decimal(units_ + other.units_); }
    constexpr Decimal operator-(Decimal other) const { return Decimal(units_ - other.units_); }
    constexpr Decimal operator-() const { return Decimal(-units_); }
    constexpr Decimal& operator+=(Decimal other) { units_ += other.units_; return *this; }
    constexpr Decimal& operator-=(Decimal other) { units_ -= other.units_; return *this; }
    constexpr auto operator<=>(const Decimal&) const = default;

private:
    constexpr explicit Decimal(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

constexpr Decimal min(Decimal a, Decimal b) { return a < b ? a : b; }
constexpr Decimal max(Decimal a, Decimal b) { return a < b ? b : a; }

}  // namespace kelo::sim
