// The developer console's protocol: one JSON request per input line, one JSON answer per
// finished command, written in completion order.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/app_handle.h"

namespace kelo::tools {

inline constexpr const char* console_bad_line_message = "输入行不是带字符串 cmd 的 JSON 对象。";

using AnswerWriter = std::function<void(const std::string& line)>;

// Handles one input line: a synchronous command is answered before this returns, an
// asynchronous one later from a worker. `write` must be safe to call from several threads.
void handle_console_line(const core::AppHandle& app, std::string_view line, const AnswerWriter& write);

}  // namespace kelo::tools
