// Field readers shared by the handlers.
#include "simservice/request_fields.h"

#include <charconv>

namespace kelo::sim {

namespace {

// Turns JSON members and query texts into checked values, and cuts finished row lists into pages.
// Most readers answer bad input with an empty optional, leaving the choice of refusal to the
// caller. Digit texts from bodies, query ids and paging keys all pass through one strict reader,
// so they share the same limits. The text helpers at the end check addresses and decode UTF-8
// without depending on the locale.
std::optional<std::int64_t> whole_number(const std::string& text) {
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 signed bits, so the
    // conversion below cannot overflow and its result needs no check.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::optional<std::string> string_field(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> id_field(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= INT64_MAX) return it->get<std::int64_t>();
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // The text form takes digits alone: "42" is read, while "-5", "+5" and " 5" are refused.
    if (it->is_string()) return whole_number(it->get<std::string>());
    return std::nullopt;
}

// The amount has to arrive as a JSON string; a JSON number gives an empty result, so no amount
// passes through binary floating point. Surrounding white space is tolerated, zero is not.
std::optional<Decimal> amount_field(const nlohmann::json& body, const char* key, int max_decimals) {
    const auto text = string_field(body, key);
    if (!text) return std::nullopt;
    const auto value = Decimal::parse(trimmed(*text), max_decimals);
    if (!value || value->is_zero()) return std::nullopt;
    return value;
}

// A missing key and an empty value look the same to the caller. paging_of relies on this to apply
// its defaults to both.
std::string param(const ApiRequest& request, const char* key) {
    const auto it = request.query.find(key);
    return it == request.query.end() ? std::string{} : it->second;
}

std::optional<std::int64_t> id_param(const ApiRequest& request, const char* key) { return whole_number(param(request, key)); }

bool is_evm_address(const std::string& text) {
    if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
    bool nonzero = false;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
        if (c != '0') nonzero = true;
    }
    return nonzero;
}

bool lower_case_equal(const std::string& a, const std::string& b) {
    // Equal lengths also keep the index into `b` within bounds below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of white space alone has no first character to keep; passing npos on to substr would
    // throw.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Out-of-range values are refused, not clamped, so size=101 gives an empty result rather than a
// page of 100.
std::optional<Paging> paging_of(const ApiRequest& request) {
    Paging paging;
    if (const auto page = param(request, "page"); !page.empty()) {
        const auto value = whole_number(page);
        if (!value || *value < 1 || *value > 1'000'000) return std::nullopt;
        paging.page = *value;
    }
    if (const auto size = param(request, "size"); !size.empty()) {
        const auto value = whole_number(size);
        if (!value || *value < 1 || *value > 100) return std::nullopt;
        paging.size = *value;
    }
    return paging;
}

// Pages count from 1, so `page` must be at least 1, as paging_of ensures. With 45 rows, page 3 of
// size 20 starts at index 40 and holds 5 items; page 4 is empty but still reports a total of 45.
nlohmann::json page_answer(const std::vector<nlohmann::json>& rows, const Paging& paging) {
    nlohmann::json items = nlohmann::json::array();
    const auto first = static_cast<std::size_t>((paging.page - 1) * paging.size);
    for (std::size_t i = first; i < rows.size() && i < first + static_cast<std::size_t>(paging.size); ++i)
        items.push_back(rows[i]);
    return {{"items", std::move(items)}, {"total", rows.size()}, {"page", paging.page}, {"size", paging.size}};
}

}  // namespace kelo::sim

namespace kelo::sim {

std::optional<std::u32string> decode_utf8(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            extra = 1;
            cp = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2;
            cp = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // The last continuation byte must lie inside the text; this guards the reads in the loop
        // below.
        if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xc0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 =
            // 0xE9.
            cp = cp << 6 | (next & 0x3f);
        }
        static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses values written with more bytes than they need, such as C0 80 for 0, along with
        // surrogates and anything above the Unicode range.
        if (cp < smallest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace kelo::sim
