// Decoding a page message and encoding its answer. Text that is not valid UTF-8 never reaches
// the page as such: it is replaced when the answer is written. The parser builds a value of
// any depth without recursing, but copying one does recurse, so the arguments are handed on
// by reference and the registry judges their depth before anything copies them.
#include "core/page_message.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/command_registry.h"

namespace kelo::core {

void handle_page_message(const AppHandle& app, std::string_view message_json, PageAnswer answer) {
    const nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
    if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
        answer(std::unexpected(std::string(unknown_command_message)));
        return;
    }
    static const nlohmann::json no_arguments = nlohmann::json::object();
    const auto args = message.find("args");
    const nlohmann::json& arguments = args == message.end() ? no_arguments : *args;
    dispatch(app, message["name"].get<std::string>(), arguments, [answer = std::move(answer)](CommandResult result) {
        if (!result) {
            answer(std::unexpected(std::move(result.error())));
            return;
        }
        answer(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

}  // namespace kelo::core
