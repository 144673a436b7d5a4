// The storage commands end to end: the developer console run as a real child process in a
// temporary home, answering device_id, session_read, session_save and session_clear.
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/client_state.h"
#include "storage/session_store.h"
#include "tests/storage/child_runs.h"
#include "tests/storage/store_test_fixture.h"

namespace kelo::storage {
namespace {

using nlohmann::json;

// Drives the console through its text protocol: requests go in as one JSON object per line, and
// the answers are matched to them by id. Each run_console call starts a fresh child and reads its
// output to the end, so whatever a later call still finds must have been kept in the temporary
// home. That home reaches the child through its environment and the test process through
// system_app_paths, which lets a test save a session itself and have the console read it.
class ConsoleCommands : public ::testing::Test {
protected:
    // Runs one console over `requests` (one per line) and returns its answers by id.
    std::map<int, json> run_console(const std::vector<json>& requests) const {
        std::string input;
        for (const auto& request : requests) {
            input += request.dump() + "\n";
        }
        const auto outputs = testing::run_children_together(
            {platform::ChildSpec{.program = KELO_CONSOLE,
                                 .arguments = {},
                                 .environment = home.environment(),
                                 .working_directory = home.root()}},
            input);
        std::map<int, json> answers;
        if (outputs.size() != 1) {
            return answers;
        }
        std::istringstream lines(outputs.front());
        for (std::string line; std::getline(lines, line);) {
            // With exceptions turned off, a line that is not JSON becomes a discarded value, which
            // is no object, so the check below fails and prints the line instead of the parser
            // throwing.
            const json answer = json::parse(line, nullptr, false);
            EXPECT_TRUE(answer.is_object() && answer.contains("id")) << line;
            if (answer.is_object() && answer.contains("id") && answer["id"].is_number_integer()) {
                answers[answer["id"].get<int>()] = answer;
            }
        }
        // Answers with the same id overwrite each other, so requests 1, 2 and 3 answered as 1, 2
        // and 2 leave two entries against three and fail here.
        EXPECT_EQ(answers.size(), requests.size()) << outputs.front();
        return answers;
    }

    static json request(int id, const char* command, json args = json::object()) {
        return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
    }

    static void expect_result(const json& answer, const json& result) {
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        // The default text keeps a missing result apart from a null one, since session_clear must
        // answer with an explicit null.
        EXPECT_EQ(answer.value("result", json("<absent>")), result) << answer.dump();
    }

    static void expect_error(const json& answer, const std::string& message) {
        // The default is true here and false in expect_result, so an answer without "ok" fails
        // either check.
        EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
        EXPECT_EQ(answer.value("error", std::string()), message) << answer.dump();
    }

    test::TempHome home;
};

TEST_F(ConsoleCommands, AFreshHomeAnswersEachStorageCommand) {
    auto answers = run_console({request(1, "device_id"), request(2, "device_id"), request(3, "session_read"),
                                request(4, "session_save", {{"session", json::object()}}),
                                request(5, "session_clear")});
    ASSERT_TRUE(answers[1].value("ok", false)) << answers[1].dump();
    const json identity = answers[1]["result"];
    ASSERT_TRUE(identity.is_string());
    EXPECT_EQ(identity.get_ref<const std::string&>().size(), 36u);
    expect_result(answers[2], identity);
    expect_result(answers[3], json::object());
    expect_error(answers[4], session_nothing_pending_message);
    expect_result(answers[5], nullptr);

    // A later client process finds the same identity.
    answers = run_console({request(6, "device_id")});
    expect_result(answers[6], identity);
}

TEST_F(ConsoleCommands, AStoredSessionIsReadWithoutItsTokenAndCleared) {
    const auto paths = platform::system_app_paths(KELO_APPLICATION_ID);
    const json answer = {{"id", 7},           {"username", "trader"},     {"permissions", json::array({"trade"})},
                         {"superAdmin", false}, {"deviceId", "d"},         {"expiresAt", "2030-01-01T00:00:00Z"},
                         {"token", "secret-token"}, {"extra", "kept but never shown"}};
    // The state holds the full answer, token included, while session_save is handed only the
    // public view.
    core::ClientState state;
    **state.pending_session.lock() = answer;
    ASSERT_TRUE(session_save(*paths, state, public_session_view(answer)).has_value());

    auto answers = run_console({request(1, "session_read"), request(2, "session_clear"), request(3, "session_read")});
    expect_result(answers[1], public_session_view(answer));
    // Searching the raw text catches the token even if public_session_view itself let it through,
    // which the comparison above could not notice.
    EXPECT_EQ(answers[1].dump().find("secret-token"), std::string::npos);
    expect_result(answers[2], nullptr);
    expect_result(answers[3], json::object());
    EXPECT_FALSE(std::filesystem::exists(home.app_data_dir(KELO_APPLICATION_ID) / "session.dpapi"));
}

}  // namespace
}  // namespace kelo::storage
