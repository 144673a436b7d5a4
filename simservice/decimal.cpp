// Decimal texts to scaled integers and back.
#include "simservice/decimal.h"

#include <cstdlib>

namespace kelo::sim {

namespace {

// Converts between decimal texts and 64-bit counts of millionths. Products, ratios and roundings
// pass through a 128-bit intermediate and divide_rounded, so they share one rounding rule; the
// final count must fit 64 bits again. Output goes from text to fixed to rounded.
__extension__ typedef __int128 wide;

constexpr std::int64_t pow10(int n) {
    std::int64_t value = 1;
    for (int i = 0; i < n; ++i) value *= 10;
    return value;
}

// Divides rounding half away from zero; the divisor is positive.
wide divide_rounded(wide numerator, wide denominator) {
    wide quotient = numerator / denominator;
    wide remainder = numerator % denominator;
    if (remainder < 0) remainder = -remainder;
    // The sign comes from the numerator because a quotient of 0 has none: -1/2 becomes -1, 5/2
    // becomes 3, 7/3 stays 2.
    if (remainder * 2 >= denominator) quotient += numerator < 0 ? -1 : 1;
    return quotient;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text, int max_decimals) {
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // Twelve digits keep the scaled value below 10^18, within 64 bits.
    if (whole.empty() || whole.size() > 12) return std::nullopt;
    if (whole.size() > 1 && whole.front() == '0') return std::nullopt;
    if (point != std::string_view::npos && (fraction.empty() || fraction.size() > static_cast<std::size_t>(max_decimals)))
        return std::nullopt;
    // Holds even for a larger max_decimals, since the padding power below cannot be negative.
    if (fraction.size() > static_cast<std::size_t>(scale)) return std::nullopt;
    std::int64_t units = 0;
    for (char c : whole) {
        if (!is_digit(c)) return std::nullopt;
        units = units * 10 + (c - '0');
    }
    units *= one;
    std::int64_t fractional = 0;
    for (char c : fraction) {
        if (!is_digit(c)) return std::nullopt;
        fractional = fractional * 10 + (c - '0');
    }
    // "0.05" has two decimals, so 5 × 10^4 gives 50,000 units.
    units += fractional * pow10(scale - static_cast<int>(fraction.size()));
    return Decimal(units);
}

std::string Decimal::fixed(int decimals) const {
    // Rounding comes before the sign is chosen, so -0.004 at two decimals gives "0.00", not
    // "-0.00".
    const Decimal value = rounded(decimals);
    const std::int64_t magnitude = value.units_ < 0 ? -value.units_ : value.units_;
    std::string out = value.units_ < 0 ? "-" : "";
    out += std::to_string(magnitude / one);
    if (decimals > 0) {
        std::string digits = std::to_string(magnitude % one);
        // Restores leading zeros: 1.05 leaves 50000, padded to "050000" and cut to "05".
        digits.insert(0, static_cast<std::size_t>(scale) - digits.size(), '0');
        out += '.';
        out += digits.substr(0, static_cast<std::size_t>(decimals));
    }
    return out;
}

std::string Decimal::text(int min_decimals) const {
    std::string out = fixed(scale);
    const auto point = out.find('.');
    std::size_t keep = out.size();
    while (keep > point + 1 + static_cast<std::size_t>(min_decimals) && out[keep - 1] == '0') --keep;
    out.resize(keep);
    // Reached with min_decimals 0: "2.000000" shrinks to "2." and then "2".
    if (out.back() == '.') out.pop_back();
    return out;
}

int Decimal::integer_digits() const {
    std::int64_t whole = (units_ < 0 ? -units_ : units_) / one;
    // Zero and fractions such as 0.5 count as one digit.
    int digits = 1;
    while (whole >= 10) {
        whole /= 10;
        ++digits;
    }
    return digits;
}

Decimal Decimal::times(Decimal other) const {
    // Two scaled factors carry the scale twice, so one is divided out. 5,000 × 5,000 already needs
    // 2.5 × 10^19, beyond 64 bits.
    return Decimal(static_cast<std::int64_t>(divide_rounded(static_cast<wide>(units_) * other.units_, one)));
}

Decimal Decimal::scaled(std::int64_t numerator, std::int64_t denominator) const {
    // Moves the sign up because divide_rounded needs a positive divisor; zero is not allowed.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    return Decimal(static_cast<std::int64_t>(divide_rounded(static_cast<wide>(units_) * numerator, denominator)));
}

Decimal Decimal::rounded(int decimals) const {
    if (decimals >= scale) return *this;
    // 1.005 at two decimals: 1,005,000 / 10,000 rounds to 101, giving 1.01.
    const std::int64_t step = pow10(scale - decimals);
    return Decimal(static_cast<std::int64_t>(divide_rounded(units_, step) * step));
}

}  // namespace kelo::sim
