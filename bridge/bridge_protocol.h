// The bridge's line protocol: one JSON request per input line, one JSON answer per output
// line. Only `health` is served; everything else gets an error answer.
#pragma once

#include <string>
#include <string_view>

namespace kelo::bridge {

inline constexpr const char* bridge_version = "2.0.0";
// The bridge simulates trading in memory only; no terminal or account is ever reached.
inline constexpr const char* bridge_driver = "memory";

// The answer line (without its line feed) to one request line. The answer keeps the
// request's `id` whenever the request is an object that has one.
std::string answer_line(std::string_view request_line);

}  // namespace kelo::bridge
