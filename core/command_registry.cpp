// The six page commands: the name is matched first, then the arguments are read, then the
// serving function runs on the calling thread or as a task on the worker pool.
#include "core/command_registry.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "base/json_nesting.h"
#include "gateway/api_request.h"
#include "launcher/bridge_health.h"
#include "storage/device_identity.h"
#include "storage/session_store.h"

namespace kelo::core {
namespace {

// Serving functions report through their own sentences; an exception escaping one of them is
// a fault of ours, and the page still deserves an answer instead of a lost call.
CommandResult guarded(auto&& work) {
    try {
        return work();
    } catch (...) {
        return std::unexpected(std::string(command_interrupted_message));
    }
}

CommandResult from_void(const std::expected<void, std::string>& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return nlohmann::json(nullptr);
}

// The named argument when it is present in an object of arguments.
const nlohmann::json* argument(const nlohmann::json& arguments, const char* name) {
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &*found;
}

// Runs `work` as a task on the worker pool and completes with its result there. When the
// pool cannot take the task, the call is answered at once instead of being lost.
void post_task(const AppHandle& app, Completion done, std::function<CommandResult()> work) {
    auto shared_done = std::make_shared<Completion>(std::move(done));
    try {
        app.workers.post([shared_done, work = std::move(work)] { (*shared_done)(guarded(work)); });
    } catch (...) {
        (*shared_done)(std::unexpected(std::string(command_interrupted_message)));
    }
}

CommandResult invalid_arguments() { return std::unexpected(std::string(invalid_arguments_message)); }

void run_device_id(const AppHandle& app, const nlohmann::json&, Completion done) {
    done(guarded([&]() -> CommandResult {
        auto id = storage::load_or_create_device_id(app.paths);
        if (!id) {
            return std::unexpected(id.error());
        }
        return nlohmann::json(*id);
    }));
}

void run_session_read(const AppHandle& app, const nlohmann::json&, Completion done) {
    done(guarded([&]() -> CommandResult { return storage::session_read(app.paths); }));
}

void run_session_save(const AppHandle& app, const nlohmann::json& arguments, Completion done) {
    const nlohmann::json* session = argument(arguments, "session");
    if (session == nullptr) {
        done(invalid_arguments());
        return;
    }
    done(guarded([&] { return from_void(storage::session_save(app.paths, app.state, *session)); }));
}

void run_session_clear(const AppHandle& app, const nlohmann::json&, Completion done) {
    done(guarded([&] { return from_void(storage::clear_session(app.paths, app.state)); }));
}

void run_api_request(const AppHandle& app, const nlohmann::json& arguments, Completion done) {
    const nlohmann::json* path = argument(arguments, "path");
    const nlohmann::json* method = argument(arguments, "method");
    const nlohmann::json* body = argument(arguments, "body");
    if (path == nullptr || !path->is_string() || method == nullptr || !method->is_string()) {
        done(invalid_arguments());
        return;
    }
    // An absent body and a null one both mean "no body", as an optional argument does.
    std::optional<nlohmann::json> request_body;
    if (body != nullptr && !body->is_null()) {
        request_body = *body;
    }
    post_task(app, std::move(done),
              [app, path = path->get<std::string>(), method = method->get<std::string>(),
               request_body = std::move(request_body)] { return gateway::api_request(app, path, method, request_body); });
}

void run_bridge_health(const AppHandle& app, const nlohmann::json&, Completion done) {
    post_task(app, std::move(done), [app] { return bridge_health(app); });
}

struct Command {
    std::string_view name;
    void (*run)(const AppHandle&, const nlohmann::json&, Completion);
};

constexpr std::array<Command, 6> commands{{
    {"device_id", run_device_id},
    {"session_read", run_session_read},
    {"session_save", run_session_save},
    {"session_clear", run_session_clear},
    {"api_request", run_api_request},
    {"bridge_health", run_bridge_health},
}};

}  // namespace

void dispatch(const AppHandle& app, std::string_view name, const nlohmann::json& arguments, Completion done) {
    for (const Command& command : commands) {
        if (command.name == name) {
            if (!json_value_nesting_within(arguments, command_argument_nesting_limit)) {
                done(invalid_arguments());
                return;
            }
            command.run(app, arguments, std::move(done));
            return;
        }
    }
    done(std::unexpected(std::string(unknown_command_message)));
}

}  // namespace kelo::core
