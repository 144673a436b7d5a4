// Parsing JSON text from outside the client with a bound on how deeply arrays and objects may
// nest. Parsing itself copes with any depth, but copying, comparing and writing a value out
// recurse once per level, so a value a few hundred thousand levels deep would exhaust a
// thread's stack and end the client; real answers stay within a handful of levels.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo::core {

// No array or object of the text lies deeper than `limit` levels. Brackets inside strings do
// not count; the text need not be valid JSON, the parser judges that.
inline bool json_nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// No array or object of the value lies deeper than `limit` levels, counted as the text check
// counts them (a scalar is at depth 0, an empty array at depth 1). Walks the value with a
// stack of its own, so a value of any depth can be judged before anything copies it.
inline bool json_value_nesting_within(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        if (depth + 1 > limit) {
            return false;
        }
        for (const nlohmann::json& member : *current) {
            pending.emplace_back(&member, depth + 1);
        }
    }
    return true;
}

// The text as one JSON value (white space around it allowed); none when it is not JSON or
// nests deeper than `limit` levels. The parser itself skips a leading byte-order mark and
// takes a NUL byte for the end of the text, so both are refused here first: neither may
// stand in JSON text, and what follows a NUL would otherwise go unread.
inline std::optional<nlohmann::json> parse_json_within(std::string_view text, std::size_t limit) {
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (!json_nesting_within(text, limit)) {
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kelo::core
