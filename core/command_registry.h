// The registry of the six commands the page may invoke. Shell-neutral: the web-view shell,
// the developer console and the tests all dispatch through it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"

namespace kelo::core {

using CommandResult = std::expected<nlohmann::json, std::string>;
using Completion = std::function<void(CommandResult)>;

// Runs the command named `name` with the page's named `arguments`. Synchronous commands
// complete before this returns, on the calling thread; asynchronous ones complete later on a
// worker thread (the shell moves the completion to its main thread).
void dispatch(const AppHandle& app, std::string_view name, const nlohmann::json& arguments, Completion done);

}  // namespace kelo::core
