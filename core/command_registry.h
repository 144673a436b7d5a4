// The registry of the six commands the page may invoke. Shell-neutral: the web-view shell,
// the developer console and the tests all dispatch through it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"

namespace kelo::core {

// The shell's own answers, for calls that never reach a serving function.
inline constexpr const char* unknown_command_message = "客户端不支持该命令。";
inline constexpr const char* invalid_arguments_message = "客户端命令参数缺失或格式不正确。";
// A serving function that ended abnormally instead of returning its result or sentence.
inline constexpr const char* command_interrupted_message = "客户端命令意外中断。";

// Arguments nesting arrays and objects deeper than this are malformed: copying or writing out
// a value recurses once per level, and no command takes anything near this deep.
inline constexpr std::size_t command_argument_nesting_limit = 128;

using CommandResult = std::expected<nlohmann::json, std::string>;
using Completion = std::function<void(CommandResult)>;

// Runs the command named `name` with the page's named `arguments`. Synchronous commands
// complete before this returns, on the calling thread; asynchronous ones complete later on a
// worker thread (the shell moves the completion to its main thread). `done` is called exactly
// once. An unknown name is refused before the arguments are looked at; arguments nested too
// deep are then refused with the argument error, before any command sees them.
void dispatch(const AppHandle& app, std::string_view name, const nlohmann::json& arguments, Completion done);

}  // namespace kelo::core
