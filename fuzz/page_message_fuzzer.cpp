// The page seam: any message text. Every message is answered exactly once; a message that names
// none of the six commands gets the unknown-command sentence, one whose arguments nest too deep
// the argument error, and a result always reaches the page as JSON text.
#include <array>
#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "base/json_nesting.h"
#include "core/page_message.h"
#include "fuzz/fuzz_client.h"

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 6> command_names = {"device_id",   "session_read", "session_save",
                                                           "session_clear", "api_request", "bridge_health"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the rest, so whatever one message stores is still
    // there for the next; the checks below therefore don't depend on a command's particular
    // result.
    static kelo::fuzz::FuzzClient client;
    const std::string_view message(reinterpret_cast<const char*>(data), size);

    std::promise<std::expected<std::string, std::string>> answered;
    // A promise throws if it is set twice, so only the first answer reaches it and the count
    // exposes repeats.
    std::atomic<int> answers{0};
    kelo::core::handle_page_message(client.app, message, [&](std::expected<std::string, std::string> answer) {
        if (answers.fetch_add(1) == 0) {
            answered.set_value(std::move(answer));
        }
    });
    auto future = answered.get_future();
    // A timeout aborts instead of returning, since the pending callback still refers to these
    // locals.
    KELO_FUZZ_CHECK(future.wait_for(std::chrono::seconds(30)) == std::future_status::ready, "every message is answered");
    const auto answer = future.get();
    KELO_FUZZ_CHECK(answers.load() == 1, "a message is answered once");

    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so counts as naming no command.
    const json parsed = json::parse(message, nullptr, false);
    // The order matters: the constant subscript needs an existing key, and get_ref throws on a
    // non-string.
    const bool names_command = parsed.is_object() && parsed.contains("name") && parsed["name"].is_string() &&
                               std::find(command_names.begin(), command_names.end(),
                                         parsed["name"].get_ref<const std::string&>()) != command_names.end();
    if (!names_command) {
        KELO_FUZZ_CHECK(!answer && answer.error() == kelo::core::unknown_command_message,
                        "a message naming no command is an unknown command");
        return 0;
    }
    // Missing arguments skip the depth check, so {"name":"device_id"} goes straight to the last
    // checks.
    const auto args = parsed.find("args");
    if (args != parsed.end() &&
        !kelo::core::json_value_nesting_within(*args, kelo::core::command_argument_nesting_limit)) {
        KELO_FUZZ_CHECK(!answer && answer.error() == kelo::core::invalid_arguments_message,
                        "arguments nested too deep are malformed");
        return 0;
    }
    // Success or failure depends on the arguments and the client's state, so only the answer's
    // form is checked.
    if (answer) {
        KELO_FUZZ_CHECK(!json::parse(*answer, nullptr, false).is_discarded(), "a result is JSON text");
    } else {
        KELO_FUZZ_CHECK(!answer.error().empty(), "a failure has a sentence");
    }
    return 0;
}
