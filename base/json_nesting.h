// Parsing JSON text from outside the client with a bound on how deeply arrays and objects may
// nest. Parsing itself copes with any depth, but copying, comparing and writing a value out
// recurse once per level, so a value a few hundred thousand levels deep would exhaust a
// thread's stack and end the client; real answers stay within a handful of levels.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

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

// The text as one JSON value (white space around it allowed); none when it is not JSON or
// nests deeper than `limit` levels.
inline std::optional<nlohmann::json> parse_json_within(std::string_view text, std::size_t limit) {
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
