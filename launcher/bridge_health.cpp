// One health exchange runs entirely under the bridge lock, so exchanges never interleave on
// the pipes; each call recognises its own answer by a fresh request id.
#include "launcher/bridge_health.h"

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "launcher/bridge_launcher.h"
#include "platform/random.h"
#include "storage/uuid_text.h"

namespace kelo::core {
namespace {

// "kelo-" and a random version-4 UUID in lower-case hyphenated form.
std::optional<std::string> new_request_id() {
    auto bytes = platform::random_16_bytes();
    if (!bytes) {
        return std::nullopt;
    }
    return "kelo-" + storage::format_uuid(storage::as_random_uuid(*bytes));
}

bool is_integer_two(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() == 2;
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>() == 2;
    }
    return false;
}

bool is_boolean(const nlohmann::json& object, const char* key, bool expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>() == expected;
}

bool write_text(platform::PipeWriter& input, std::string_view text) {
    return input.write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<nlohmann::json, std::string> exchange_health(BridgeProcess& bridge) {
    const std::optional<std::string> id = new_request_id();
    if (!id) {
        return std::unexpected(std::string(bridge_request_encoding_failed_message));
    }
    // nlohmann keeps object members in ascending key order, which is the order the request
    // needs: data, id, op, v.
    const nlohmann::json request = {{"data", nlohmann::json::object()}, {"id", *id}, {"op", "health"}, {"v", 2}};
    std::string text;
    try {
        text = request.dump();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string(bridge_request_encoding_failed_message));
    }
    if (!write_text(*bridge.input, text)) {
        return std::unexpected(std::string(bridge_send_failed_message));
    }
    if (!write_text(*bridge.input, "\n")) {
        return std::unexpected(std::string(bridge_finish_failed_message));
    }

    for (;;) {
        std::optional<BridgeMessage> message;
        if (bridge.output.receive(bridge_answer_wait, message) != ChannelReceiver<BridgeMessage>::Receive::item) {
            return std::unexpected(std::string(bridge_timed_out_message));
        }
        if (const auto* error = std::get_if<std::string>(&*message)) {
            return std::unexpected(*error);
        }
        const nlohmann::json& answer = std::get<nlohmann::json>(*message);
        if (!answer.is_object()) {
            continue;
        }
        const auto answer_id = answer.find("id");
        if (answer_id == answer.end() || !answer_id->is_string() || answer_id->get_ref<const std::string&>() != *id) {
            continue;
        }
        if (!bridge_answer_acceptable(answer)) {
            return std::unexpected(std::string(bridge_check_refused_message));
        }
        nlohmann::json health = answer.at("result");
        health["launch"] = "exe";
        return health;
    }
}

}  // namespace

bool bridge_answer_acceptable(const nlohmann::json& answer) {
    if (!answer.is_object()) {
        return false;
    }
    const auto v = answer.find("v");
    if (v == answer.end() || !is_integer_two(*v)) {
        return false;
    }
    if (!is_boolean(answer, "ok", true)) {
        return false;
    }
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) {
        return false;
    }
    if (!is_boolean(*result, "simulation", true) || !is_boolean(*result, "liveTrading", false) ||
        !is_boolean(*result, "realFunds", false)) {
        return false;
    }
    const auto version = result->find("version");
    return version != result->end() && version->is_string() && version->get_ref<const std::string&>() == "2.0.0";
}

std::expected<nlohmann::json, std::string> check_bridge(const AppHandle& app) {
    auto guard = take_running_bridge(app);
    if (!guard) {
        return std::unexpected(std::move(guard.error()));
    }
    return exchange_health(***guard);
}

std::expected<nlohmann::json, std::string> bridge_health(const AppHandle& app) {
    using Outcome = std::expected<nlohmann::json, std::string>;
    // The check may outlive neither the handle nor this call: the call always waits for it.
    auto task = std::make_shared<std::packaged_task<Outcome()>>([app] { return check_bridge(app); });
    std::future<Outcome> outcome = task->get_future();
    try {
        app.blocking.post([task] { (*task)(); });
        return outcome.get();
    } catch (const std::exception&) {
        // A check that threw, a task dropped unrun (a broken promise) or a pool that could not
        // take the task: the check did not finish.
        return std::unexpected(std::string(bridge_task_interrupted_message));
    }
}

}  // namespace kelo::core
