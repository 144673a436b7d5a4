#include "simservice/request_body.h"

namespace kelo::sim {
namespace {

// Whether the arrays and objects of a JSON text nest deeper than `limit`; brackets inside
// strings do not count.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::variant<nlohmann::json, ApiResponse> read_request_body(std::string_view text) {
    if (nested_deeper_than(text, deepest_body)) return refuse(400, body_too_deep);
    // The parser skips a leading byte-order mark and stops at a NUL byte, taking what came
    // before it for the whole body; neither may stand in JSON text.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return refuse(400, body_not_json);
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded()) return refuse(400, body_not_json);
    return body;
}

}  // namespace kelo::sim
