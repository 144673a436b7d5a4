// The real bridge program as the client starts it: its answers over the pipes, its end at the
// end of its input, and its refusals (no simulation mode, an incomplete installation).
#include <chrono>
#include <fstream>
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

// Starts the built bridge executable as a child process with a temporary working directory, feeds
// it lines through its input pipe and judges it by its output lines and exit status. Each test
// goes through start_bridge and then run_to_end, which returns after the input is closed and the
// output drained, so the exit status can be compared afterwards. The parameterized suites vary the
// arguments, or the files around a copied executable; exit status 2 goes with refused arguments
// and 3 with an archive that is absent or not a zip.
const std::vector<std::string> client_arguments = {"--simulation", "--run", "kelo_client_health"};

// Throws instead of asserting because a fatal gtest assertion can only stand in a function that
// returns void; gtest reports the exception as a failure of the running test.
platform::StartedChild start_bridge(const fs::path& program, const std::vector<std::string>& arguments,
                                    const fs::path& working_directory) {
    // The empty third member is the environment: no variables are set for the bridge here.
    auto child = platform::start_child({program, arguments, {}, working_directory});
    if (!child) {
        throw std::runtime_error("the bridge did not start");
    }
    return std::move(*child);
}

// Runs the bridge to its end with `lines` as its whole input; its output lines. A bridge that
// refuses to run may be gone before the lines are written, so a failed write is no fault here;
// what counts is the output and the exit status.
std::vector<std::string> run_to_end(platform::StartedChild& bridge, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (!test::write_line(*bridge.input, line)) {
            break;
        }
    }
    // Closing the input tells the bridge that no more lines come; without it the bridge would go
    // on waiting and the read loop below would not reach the end of the output.
    bridge.input.reset();
    std::vector<std::string> output;
    while (auto line = test::read_line(*bridge.output)) {
        output.push_back(*line);
    }
    // The callers compare the exit status, which is nullopt while the process still runs, so the
    // end has to be seen by polling first.
    EXPECT_TRUE(test::wait_for_end(*bridge.process, 5s));
    return output;
}

TEST(BridgeProgram, AnswersEveryLineInTurnAndEndsCleanlyAtTheEndOfItsInput) {
    test::TempHome home;
    auto bridge = start_bridge(test::real_bridge_program(), client_arguments, home.root());
    // The last health request shows that neither a refused operation nor an unreadable line stops
    // the bridge.
    const auto output = run_to_end(bridge, {R"({"data":{},"id":"kelo-a","op":"health","v":2})",
                                            R"({"data":{},"id":"kelo-b","op":"open","v":2})", "garbage",
                                            R"({"data":{},"id":"kelo-c","op":"health","v":2})"});
    ASSERT_EQ(output.size(), 4U);
    const json first = json::parse(output[0]);
    EXPECT_EQ(first, json({{"id", "kelo-a"}, {"v", 2}, {"ok", true}, {"result", test::real_bridge_result()}}));
    // The comparison above takes 2 and 2.0 as equal, so the integer type is checked separately.
    EXPECT_TRUE(first.at("v").is_number_integer());
    const json refused = json::parse(output[1]);
    EXPECT_EQ(refused.at("id"), "kelo-b");
    EXPECT_EQ(refused.at("ok"), false);
    const json unreadable = json::parse(output[2]);
    EXPECT_FALSE(unreadable.contains("id"));
    EXPECT_EQ(unreadable.at("ok"), false);
    EXPECT_EQ(json::parse(output[3]).at("id"), "kelo-c");
    EXPECT_EQ(bridge.process->exit_status(), 0);
}

struct RefusalCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> arguments;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedArguments : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedArguments, EndAtOnceWithoutAnswering) {
    test::TempHome home;
    auto bridge = start_bridge(test::real_bridge_program(), GetParam().arguments, home.root());
    const auto output = run_to_end(bridge, {R"({"data":{},"id":"kelo-a","op":"health","v":2})"});
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(bridge.process->exit_status(), 2);
}

// The last case adds one option to an otherwise accepted command line, so surplus arguments must
// be refused, not ignored.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArguments,
    testing::Values(RefusalCase{"none", {}}, RefusalCase{"without_simulation", {"--run", "kelo_client_health"}},
                    RefusalCase{"without_run", {"--simulation"}},
                    RefusalCase{"unknown_run", {"--simulation", "--run", "live_trading"}},
                    RefusalCase{"unknown_option", {"--simulation", "--run", "kelo_client_health", "--live"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct InstallationCase {
    const char* name;
    // Places (or damages) the runtime archive in a copied installation.
    void (*arrange)(const fs::path& bridge_dir);
    int exit_status;
    // Output lines expected for the single health request: 1 if the bridge runs, 0 if it refuses.
    std::size_t answers;
};

void PrintTo(const InstallationCase& c, std::ostream* os) { *os << c.name; }

class BridgeInstallations : public testing::TestWithParam<InstallationCase> {};

TEST_P(BridgeInstallations, RunOnlyWithAnIntactRuntimeArchive) {
    test::TempHome home;
    const fs::path bridge_dir = home.root() / "install" / "bridge";
    fs::create_directories(bridge_dir);
    // Copies the executable alone, so no archive is near it until arrange puts one there.
    fs::copy_file(test::real_bridge_program(), bridge_dir / test::bridge_file_name);
    GetParam().arrange(bridge_dir);
    auto bridge = start_bridge(bridge_dir / test::bridge_file_name, client_arguments, home.root());
    const auto output = run_to_end(bridge, {R"({"data":{},"id":"kelo-a","op":"health","v":2})"});
    EXPECT_EQ(output.size(), GetParam().answers);
    EXPECT_EQ(bridge.process->exit_status(), GetParam().exit_status);
}

// Stands at namespace scope so that the lambdas below can use it without a capture; with one they
// would not convert to the plain function pointer in InstallationCase.
const fs::path built_archive = test::build_dir / "bridge" / "_internal" / "base_library.zip";

INSTANTIATE_TEST_SUITE_P(
    Archives, BridgeInstallations,
    testing::Values(
        InstallationCase{"archive_beside_the_bridge",
                         [](const fs::path& dir) { fs::copy_file(built_archive, dir / "base_library.zip"); }, 0, 1},
        InstallationCase{"archive_in_internal",
                         [](const fs::path& dir) {
                             fs::create_directories(dir / "_internal");
                             fs::copy_file(built_archive, dir / "_internal" / "base_library.zip");
                         },
                         0, 1},
        InstallationCase{"no_archive", [](const fs::path&) {}, 3, 0},
        InstallationCase{"archive_not_a_zip",
                         [](const fs::path& dir) { std::ofstream(dir / "base_library.zip") << "not a zip"; }, 3, 0}),
    [](const testing::TestParamInfo<InstallationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo
