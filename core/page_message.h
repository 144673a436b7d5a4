// The page's side of the command seam as the core sees it: one message, a JSON object with the
// command's `name` and its `args`, answered with the result as JSON text or an error sentence.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/app_handle.h"

namespace kelo::core {

using PageAnswer = std::function<void(std::expected<std::string, std::string>)>;

// Dispatches the message; a message that is not an object naming a command is answered with
// the unknown-command sentence, and absent `args` stand for no arguments.
void handle_page_message(const AppHandle& app, std::string_view message_json, PageAnswer answer);

}  // namespace kelo::core
