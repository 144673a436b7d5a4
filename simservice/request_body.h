// Reading a request body: the one JSON value it holds, or the refusal the service answers with.
#pragma once

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "simservice/api_types.h"

namespace kelo::sim {

// Request bodies of this service are flat records; copying or writing out a JSON value
// recurses once per level, so a body nested a few hundred thousand levels deep would exhaust
// the stack of the thread that serves it.
inline constexpr int deepest_body = 64;

inline constexpr const char* body_not_json = "请求内容不是有效的 JSON。";
inline constexpr const char* body_too_deep = "请求内容层级过深。";

// The body's value, or a 400 refusal for a body nested deeper than `deepest_body` or that is
// not exactly one JSON value.
std::variant<nlohmann::json, ApiResponse> read_request_body(std::string_view text);

}  // namespace kelo::sim
