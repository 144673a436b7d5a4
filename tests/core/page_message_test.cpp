// The page seam as the core sees it: messages are decoded into a command name and arguments,
// and answers are encoded as JSON text, with text that is not UTF-8 replaced rather than lost.
#include "core/page_message.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_registry.h"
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

}  // namespace
}  // namespace kelo::core
