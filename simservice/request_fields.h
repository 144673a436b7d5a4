// Reading the fields of request bodies and queries, and paging list answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simservice/api_types.h"
#include "simservice/decimal.h"

namespace kelo::sim {

// The member as a string; empty when absent or not a string.
std::optional<std::string> string_field(const nlohmann::json& body, const char* key);
// The member as a whole number (a JSON integer, or a text of digits); empty otherwise.
std::optional<std::int64_t> id_field(const nlohmann::json& body, const char* key);
// The member as a positive decimal text with at most `max_decimals` decimals.
std::optional<Decimal> amount_field(const nlohmann::json& body, const char* key, int max_decimals = 6);
std::optional<std::int64_t> id_param(const ApiRequest& request, const char* key);
std::string param(const ApiRequest& request, const char* key);

// "0x" and 40 hexadecimal digits, not all zero.
bool is_evm_address(const std::string& text);
// Strips leading and trailing ASCII white space.
std::string trimmed(const std::string& text);

struct Paging {
    std::int64_t page = 1;
    std::int64_t size = 20;
};
// The `page` and `size` query keys (defaults 1 and 20, size at most 100); empty when either
// is not a positive whole number.
std::optional<Paging> paging_of(const ApiRequest& request);
// {items, total, page, size} for one page of `rows`, which are already in display order.
nlohmann::json page_answer(const std::vector<nlohmann::json>& rows, const Paging& paging);

inline constexpr const char* paging_invalid = "分页参数不正确。";

// Rows of one user, newest first (ids grow with time, so the creation order breaks ties).
template <typename Map, typename Filter, typename View>
std::vector<nlohmann::json> newest_first(const Map& records, Filter keep, View view) {
    std::vector<const typename Map::mapped_type*> picked;
    for (const auto& [id, record] : records)
        if (keep(record)) picked.push_back(&record);
    std::stable_sort(picked.begin(), picked.end(), [](const auto* a, const auto* b) {
        return a->created != b->created ? a->created > b->created : a->id > b->id;
    });
    std::vector<nlohmann::json> rows;
    for (const auto* record : picked) rows.push_back(view(*record));
    return rows;
}

// ASCII case-insensitive equality, for hexadecimal addresses.
bool lower_case_equal(const std::string& a, const std::string& b);

}  // namespace kelo::sim

namespace kelo::sim {

// The code points of a UTF-8 text; empty when it is not valid UTF-8.
std::optional<std::u32string> decode_utf8(const std::string& text);

}  // namespace kelo::sim
