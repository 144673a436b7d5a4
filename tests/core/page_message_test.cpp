// The page seam as the core sees it: messages are decoded into a command name and arguments,
// and answers are encoded as JSON text, with text that is not UTF-8 replaced rather than lost.
#include "core/page_message.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "storage/session_store.h"
#include "tests/support/temp_home.h"

namespace kelo::core {
namespace {

using nlohmann::json;

class PageMessage : public ::testing::Test {
protected:
    std::expected<std::string, std::string> send(std::string_view message) {
        std::promise<std::expected<std::string, std::string>> answer;
        handle_page_message(app, message, [&answer](std::expected<std::string, std::string> outcome) {
            answer.set_value(std::move(outcome));
        });
        return answer.get_future().get();
    }

    test::TempHome home;
    std::unique_ptr<platform::AppPaths> paths = platform::system_app_paths("com.kelo.client");
    ClientState state;
    ServiceSettings service{"https://127.0.0.1:9/api/v2", ""};
    TaskPool workers;
    TaskPool blocking;
    AppHandle app{*paths, state, service, workers, blocking};
};

TEST_F(PageMessage, MessagesThatNameNoCommandAreUnknownCommands) {
    const char* messages[] = {"", "null", "[]", "\"device_id\"", "{}", R"({"name":1})", R"({"args":{}})", "{oops"};
    for (const char* message : messages) {
        const auto answer = send(message);
        ASSERT_FALSE(answer.has_value()) << message;
        EXPECT_EQ(answer.error(), unknown_command_message) << message;
    }
}

TEST_F(PageMessage, ArgumentsAreHandedToTheCommand) {
    const auto missing = send(R"({"name":"session_save","args":{}})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), invalid_arguments_message);
    // Absent arguments are no arguments, which is all that session_clear needs.
    const auto clear = send(R"({"name":"session_clear"})");
    ASSERT_TRUE(clear.has_value()) << clear.error();
    EXPECT_EQ(*clear, "null");
}

TEST_F(PageMessage, ResultsAreAnsweredAsJsonText) {
    const auto answer = send(R"({"name":"device_id","args":{}})");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const json decoded = json::parse(*answer);
    ASSERT_TRUE(decoded.is_string());
    EXPECT_EQ(decoded.get<std::string>().size(), 36u);
}

// A value `depth` levels deep: arrays around an empty object.
std::string nested(std::size_t depth) { return std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']'); }

TEST_F(PageMessage, ArgumentsNestedTooDeepAreRefusedWithoutEndingTheClient) {
    // The arguments object is one level itself, so a session of 127 levels fills the bound.
    const struct {
        std::string message;
        const char* error;
    } cases[] = {
        {R"({"name":"session_save","args":{"session":)" + nested(127) + "}}", storage::session_nothing_pending_message},
        {R"({"name":"session_save","args":{"session":)" + nested(128) + "}}", invalid_arguments_message},
        // A message of about 40 kB, well inside the gateway's body limit.
        {R"({"name":"api_request","args":{"path":"/trading/start","method":"POST","body":)" + nested(20000) + "}}",
         invalid_arguments_message},
        {R"({"name":"session_save","args":{"session":)" + nested(200000) + "}}", invalid_arguments_message},
        // The name is judged first, whatever the arguments hold.
        {R"({"name":"no_such_command","args":)" + nested(20000) + "}", unknown_command_message},
    };
    for (const auto& c : cases) {
        const auto answer = send(c.message);
        ASSERT_FALSE(answer.has_value()) << c.message.substr(0, 60);
        EXPECT_EQ(answer.error(), c.error) << c.message.substr(0, 60);
    }
}

}  // namespace
}  // namespace kelo::core
