// Requests are {"id": any, "cmd": name, "args": object}; answers are {"id","ok","result"} or
// {"id","ok","error"}, compact, keys in that order.
#include "tools/console/console.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_nesting.h"
#include "core/command_registry.h"

namespace kelo::tools {
namespace {

std::string answer_line(const nlohmann::json& id, const core::CommandResult& result) {
    nlohmann::ordered_json answer;
    answer["id"] = id;
    answer["ok"] = result.has_value();
    if (result) {
        answer["result"] = *result;
    } else {
        answer["error"] = result.error();
    }
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The parser builds a line of any depth without recursing, but copying and writing a value out
// recurse once per level. The id is copied into the answer, so one nested deeper than the
// arguments may be makes the line a bad one; the arguments go to the registry by reference,
// which refuses them when they nest too deep.
void handle_console_line(const core::AppHandle& app, std::string_view line, const AnswerWriter& write) {
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
        (request.contains("id") && !core::json_value_nesting_within(request["id"], core::command_argument_nesting_limit))) {
        write(answer_line(nullptr, std::unexpected(std::string(console_bad_line_message))));
        return;
    }
    static const nlohmann::json no_arguments = nlohmann::json::object();
    const nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json(nullptr);
    const auto args = request.find("args");
    const nlohmann::json& arguments = args == request.end() ? no_arguments : *args;
    core::dispatch(app, request["cmd"].get<std::string>(), arguments,
                   [id, write](core::CommandResult result) { write(answer_line(id, result)); });
}

}  // namespace kelo::tools
