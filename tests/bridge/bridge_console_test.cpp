// bridge_health through the developer console, as the page would reach it, with the real
// bridge and with fixture bridges installed in the console's resource directory.
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "tests/bridge/bridge_test_support.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the console with `requests` as its whole input; its answers by id.
std::map<int, json> run_console(const test::TempHome& home, const fs::path& resources, const std::vector<json>& requests) {
    // The child gets the temporary home's environment, with PATH added from the test process when
    // it is set there.
    auto environment = home.environment();
    if (auto path = platform::environment_variable("PATH")) {
        environment.emplace_back("PATH", *path);
    }
    auto console = platform::start_child(
        {KELO_CONSOLE, {"--resource-dir", resources.string()}, environment, home.root()});
    if (!console) {
        // Records the failure without ASSERT, which cannot be used in a function that returns a
        // value. The empty map then stops the callers at their own check for an answer.
        ADD_FAILURE() << "the console did not start";
        return {};
    }
    for (const auto& request : requests) {
        EXPECT_TRUE(test::write_line(*console->input, request.dump()));
    }
    // Closing the input tells the console that no more requests follow. The loop below reads until
    // the output ends, so with the input left open both sides could wait for each other.
    console->input.reset();
    std::map<int, json> answers;
    while (auto line = test::read_line(*console->output)) {
        const json answer = json::parse(*line);
        // Keyed by id, so the order in which answers arrive does not matter; a second answer with
        // the same id would replace the first.
        answers[answer.at("id").get<int>()] = answer;
    }
    // The exit status is read only after waiting up to 10 seconds for the process to end.
    EXPECT_TRUE(test::wait_for_end(*console->process, 10s));
    EXPECT_EQ(console->process->exit_status(), 0);
    return answers;
}

const json health_request = {{"id", 1}, {"cmd", "bridge_health"}, {"args", json::object()}};

TEST(BridgeConsole, RealBridgeAnswersThroughTheConsole) {
    test::TempHome home;
    const auto answers = run_console(home, test::build_dir, {health_request});
    // Stops here when no answer came, since at(1) would throw on a missing id.
    ASSERT_EQ(answers.count(1), 1U);
    // Compares the whole answer, so an extra or missing member fails as well as a wrong value.
    EXPECT_EQ(answers.at(1), json({{"id", 1}, {"ok", true}, {"result", test::real_bridge_health()}}));
    EXPECT_TRUE(fs::is_directory(home.local_data_dir(test::test_application_id) / "diagnostics" / "kelo-bridge"));
    EXPECT_TRUE(fs::is_directory(home.local_data_dir(test::test_application_id) / "diagnostics" / "kelo-ea"));
}

struct ConsoleCase {
    const char* name;
    // A fixture's resource directory, or nullptr for a directory without a bridge.
    const char* fixture;
    // The expected error text, or nullptr for a result with `launch` "exe".
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConsoleCase. It makes failures show the case's name.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleCases : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleCases, AnswerWithTheResultOrTheCommandError) {
    test::TempHome home;
    // Without a fixture the resource directory is a path under the temporary home where the test
    // installs nothing.
    const fs::path resources = GetParam().fixture ? test::fixture_resources(GetParam().fixture) : home.root() / "empty";
    const auto answers = run_console(home, resources, {health_request});
    ASSERT_EQ(answers.count(1), 1U);
    const json& answer = answers.at(1);
    if (GetParam().error == nullptr) {
        ASSERT_EQ(answer.at("ok"), true) << answer.dump();
        EXPECT_EQ(answer.at("result").at("launch"), "exe");
    } else {
        EXPECT_EQ(answer, json({{"id", 1}, {"ok", false}, {"error", GetParam().error}}));
    }
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Installations, ConsoleCases,
    testing::Values(ConsoleCase{"bridge_sending_launch_script", "launch_script", nullptr},
                    ConsoleCase{"bridge_answering_v_2_0", "v_float", "模拟桥接未通过检测。"},
                    ConsoleCase{"no_bridge_installed", nullptr, "未找到 Kelo 桥接程序，请修复安装。"}),
    [](const testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

TEST(BridgeConsole, ConcurrentCommandsShareOneBridge) {
    test::TempHome home;
    json second = health_request;
    // Changes a copy, leaving the shared request with id 1; distinct ids keep the two answers
    // apart in the map.
    second["id"] = 2;
    const auto answers = run_console(home, test::fixture_resources("echo_environment"), {health_request, second});
    ASSERT_EQ(answers.size(), 2U);
    ASSERT_EQ(answers.at(1).at("ok"), true);
    ASSERT_EQ(answers.at(2).at("ok"), true);
    // Equal process ids show that both commands were answered by the same bridge process rather
    // than by one started for each.
    EXPECT_EQ(answers.at(1).at("result").at("pid"), answers.at(2).at("result").at("pid"));
}

}  // namespace
}  // namespace kelo
