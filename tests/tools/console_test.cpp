// The developer console run as a real program in a temporary home: its answer lines, the
// order of synchronous and asynchronous answers, and waiting for every command at the end of
// its input before exiting 0.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "platform/child_process.h"
#include "tests/support/temp_home.h"
#include "tools/console/console.h"

namespace kelo::tools {
namespace {

using nlohmann::json;

class Console : public ::testing::Test {
protected:
    struct Run {
        int status;
        std::vector<std::string> lines;
        std::chrono::milliseconds took;
    };

    // Runs the console over `input` with the given resource directory, as a child with the
    // temporary home's environment, and waits for it to end. The lines are given without
    // their line feeds; a line ends in a line feed alone on every platform.
    Run run(const std::string& input, const std::filesystem::path& resource_dir) const {
        const auto start = std::chrono::steady_clock::now();
        auto console = platform::start_child({.program = KELO_CONSOLE,
                                              .arguments = {"--resource-dir", resource_dir.string()},
                                              .environment = home.environment(),
                                              .working_directory = home.root()});
        if (!console) {
            ADD_FAILURE() << "cannot start " << KELO_CONSOLE;
            return {-1, {}, {}};
        }
        EXPECT_TRUE(console->input->write_all(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())));
        console->input.reset();
        std::string output;
        std::uint8_t buffer[4096];
        while (const auto got = console->output->read_some(buffer)) {
            if (*got == 0) {
                break;
            }
            output.append(reinterpret_cast<const char*>(buffer), *got);
        }
        while (console->process->poll() == platform::ChildProcess::State::running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::vector<std::string> lines;
        std::istringstream stream(output);
        for (std::string line; std::getline(stream, line);) {
            EXPECT_FALSE(line.ends_with('\r')) << line;
            lines.push_back(line);
        }
        return {console->process->exit_status().value_or(-1), lines, took};
    }

    test::TempHome home;
    std::filesystem::path empty_resources = home.root() / "resources";
};

TEST_F(Console, AnswersEveryLineInItsOwnFormat) {
    const std::string bad_line = json(console_bad_line_message).dump();
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    const std::pair<std::string, std::string> cases[] = {
        {"not json", R"({"id":null,"ok":false,"error":)" + bad_line + "}"},
        {"[1,2]", R"({"id":null,"ok":false,"error":)" + bad_line + "}"},
        {"", R"({"id":null,"ok":false,"error":)" + bad_line + "}"},
        {R"({"id":5})", R"({"id":null,"ok":false,"error":)" + bad_line + "}"},
        {R"({"id":6,"cmd":7})", R"({"id":null,"ok":false,"error":)" + bad_line + "}"},
        {R"({"id":"x","cmd":"nope"})", R"({"id":"x","ok":false,"error":)" + json(core::unknown_command_message).dump() + "}"},
        {R"({"id":[1],"cmd":"session_save","args":{}})",
         R"({"id":[1],"ok":false,"error":)" + json(core::invalid_arguments_message).dump() + "}"},
        {R"({"id":9,"cmd":"session_clear"})", R"({"id":9,"ok":true,"result":null})"},
        {R"({"cmd":"session_clear","args":{}})", R"({"id":null,"ok":true,"result":null})"},
        // About 40 kB of nesting in the arguments is refused as arguments, and in the id, which
        // the answer would carry back, as a bad line.
        {R"({"id":10,"cmd":"session_save","args":{"session":)" + deep + "}}",
         R"({"id":10,"ok":false,"error":)" + json(core::invalid_arguments_message).dump() + "}"},
        {R"({"id":)" + deep + R"(,"cmd":"session_clear"})", R"({"id":null,"ok":false,"error":)" + bad_line + "}"},
    };
    std::string input;
    for (const auto& [line, answer] : cases) {
        input += line + "\n";
    }
    const Run result = run(input, empty_resources);
    EXPECT_EQ(result.status, 0);
    // Every one of these is synchronous, so the answers come in input order.
    ASSERT_EQ(result.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(result.lines[i], cases[i].second) << cases[i].first;
    }
}

TEST_F(Console, EmptyInputEndsAtOnceWithNothingWritten) {
    const Run result = run("", empty_resources);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.lines.empty());
}

#ifdef KELO_SILENT_BRIDGE_DIR
TEST_F(Console, AnswersInCompletionOrderAndWaitsForEveryCommandAtTheEnd) {
    // A bridge that never answers keeps the first command running until its check gives up,
    // well after the input has ended.
    const std::string input = R"({"id":1,"cmd":"bridge_health"})" "\n"
                              R"({"id":2,"cmd":"device_id"})" "\n"
                              R"({"id":3,"cmd":"api_request","args":{"path":"/no/such/path","method":"GET"}})" "\n"
                              R"({"id":4,"cmd":"device_id"})" "\n";
    const Run result = run(input, KELO_SILENT_BRIDGE_DIR);
    EXPECT_EQ(result.status, 0);
    std::vector<int> order;
    std::map<int, json> answers;
    for (const std::string& line : result.lines) {
        const json answer = json::parse(line);
        order.push_back(answer["id"].get<int>());
        answers[order.back()] = answer;
    }
    ASSERT_EQ(answers.size(), 4u) << result.lines.size();
    const auto position = [&order](int id) { return std::ranges::find(order, id) - order.begin(); };
    EXPECT_LT(position(2), position(4)) << "synchronous commands answer in input order";
    EXPECT_LT(position(3), position(1)) << "the quick request does not wait for the slow check";
    EXPECT_EQ(order.back(), 1);
    EXPECT_EQ(answers[2]["result"], answers[4]["result"]);
    EXPECT_EQ(answers[1]["ok"], false);
    EXPECT_EQ(answers[3]["ok"], false);
    EXPECT_GE(result.took, std::chrono::seconds(4)) << "the console waited for the check";
}
#endif

}  // namespace
}  // namespace kelo::tools
