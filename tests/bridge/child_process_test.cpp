// The child-process service, over real fixture programs: what the child gets
// (arguments, environment, working directory, descriptors), start failures, the exit
// question, and writes to a child that has gone.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/platform_cases.h"
#include "tests/support/temp_home.h"

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;
using test::fixture_program;

// Starts fixture programs with start_child and looks at the result from both ends. The
// echo_environment fixture reports what it was given, which is compared with the ChildSpec; the
// healthy fixture answers with the id of the request and ends with status 0 when its input is
// closed. Tests that talk to a child write one line and then read one. The start failures each
// spoil one part of a spec that would otherwise work and expect the same error message. Two short
// tests at the end cover environment variables and executable names.
TEST(ChildProcess, ChildGetsExactlyItsArgumentsEnvironmentAndDirectory) {
    test::TempHome home;
    ChildSpec spec;
    spec.program = fixture_program("echo_environment");
    // A space, non-ASCII bytes and an empty string are what gets split, garbled or dropped when
    // arguments are joined into one command line without proper quoting.
    spec.arguments = {"--simulation", "two words", "\xe4\xbb\xb7\xe6\xa0\xbc", ""};
    // The name ends at the first equals sign, so ZETA keeps the value "last=first"; EMPTY must
    // arrive as set but empty, not be left out.
    spec.environment = {{"ZETA", "last=first"}, {"ALPHA", "1"}, {"EMPTY", ""}};
    spec.working_directory = home.root();

    auto child = start_child(spec);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(test::write_line(*child->input, R"({"id":"probe","op":"health"})"));
    const auto line = test::read_line(*child->output);
    ASSERT_TRUE(line);
    const auto report = nlohmann::json::parse(*line).at("result").at("report");

    EXPECT_EQ(report.at("arguments"), nlohmann::json(spec.arguments));
    test::expect_environment(report.at("environment"), {"ZETA=last=first", "ALPHA=1", "EMPTY="});
    // The system reports the current directory with symbolic links resolved, so the expected path
    // is resolved as well; a temporary directory reached through a link would otherwise not match.
    EXPECT_EQ(std::filesystem::path(report.at("cwd").get<std::string>()), std::filesystem::canonical(home.root()));
    EXPECT_EQ(report.at("request"), R"({"id":"probe","op":"health"})");
}

TEST(ChildProcess, ChildGetsOnlyItsPipesAndTheNullDeviceAsStandardError) {
    KELO_LINUX_ONLY("the fixture cannot list its inherited handles or name its standard error "
                    "without the Windows API");
    test::TempHome home;
    // A descriptor this process holds open without close-on-exec must not reach the child.
    std::ofstream held_open(home.root() / "held-open.txt");
    ASSERT_TRUE(held_open.is_open());

    auto child = start_child({fixture_program("echo_environment"), {}, {}, home.root()});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(test::write_line(*child->input, R"({"id":"probe","op":"health"})"));
    const auto line = test::read_line(*child->output);
    ASSERT_TRUE(line);
    const auto report = nlohmann::json::parse(*line).at("result").at("report");
    // Just standard input, output and error: a further number would be held_open or a pipe end
    // that leaked into the child.
    EXPECT_EQ(report.at("descriptors"), nlohmann::json({0, 1, 2}));
    EXPECT_EQ(report.at("stderr"), "/dev/null");
}

TEST(ChildProcess, ChildGetsWorkingPipesWhenThisProcessHasNoStandardInput) {
    test::TempHome home;
    // The pipes would otherwise be given the freed standard descriptor numbers.
    std::fclose(stdin);
    // Nothing in this test opens stdin again, so it stays closed for tests that run later in the
    // same process.
    auto child = start_child({fixture_program("healthy"), {}, {}, home.root()});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(test::write_line(*child->input, R"({"id":"probe","op":"health"})"));
    const auto line = test::read_line(*child->output);
    ASSERT_TRUE(line);
    EXPECT_EQ(nlohmann::json::parse(*line).at("id"), "probe");
}

// A relative program is found from this process's current directory, as on Windows, although
// the child starts in another one.
TEST(ChildProcess, RelativeProgramIsFoundFromThisProcessCurrentDirectory) {
    test::TempHome home;
    const auto program = std::filesystem::relative(fixture_program("healthy"), std::filesystem::current_path());
    ASSERT_TRUE(program.is_relative());
    // The child's working directory is home.root(), from which this path would not lead to the
    // program, so it has to be resolved against this process's directory.
    auto child = start_child({program, {}, {}, home.root()});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(test::write_line(*child->input, R"({"id":"probe","op":"health"})"));
    const auto line = test::read_line(*child->output);
    ASSERT_TRUE(line);
    EXPECT_EQ(nlohmann::json::parse(*line).at("id"), "probe");
}

TEST(ChildProcess, EndOfInputEndsTheChildAndItsOutputAndGivesTheExitStatus) {
    test::TempHome home;
    auto child = start_child({fixture_program("healthy"), {}, {}, home.root()});
    ASSERT_TRUE(child) << child.error();
    // The fixture is still waiting for input, so it cannot have ended yet, and no exit status
    // exists.
    EXPECT_EQ(child->process->poll(), ChildProcess::State::running);
    EXPECT_EQ(child->process->exit_status(), std::nullopt);

    child->input.reset();
    ASSERT_TRUE(test::wait_for_end(*child->process, 5s));
    EXPECT_EQ(child->process->exit_status(), 0);
    // The answer to the poll is kept once the child has been reaped.
    EXPECT_EQ(child->process->poll(), ChildProcess::State::ended);
    std::uint8_t byte = 0;
    // Zero bytes means the end of the stream, which differs from a failed read. It is asked
    // directly because read_line treats the two alike.
    EXPECT_EQ(child->output->read_some(std::span(&byte, 1)), 0U);
}

TEST(ChildProcess, WritingToAChildThatHasGoneFailsWithoutEndingThisProcess) {
    test::TempHome home;
    auto child = start_child({fixture_program("reader_bad_utf8"), {}, {}, home.root()});
    ASSERT_TRUE(child) << child.error();
    // This fixture ends although its input is still open. Waiting for that first ensures that
    // nobody holds the reading end when the writes begin.
    ASSERT_TRUE(test::wait_for_end(*child->process, 5s));
    const std::vector<std::uint8_t> bytes(1 << 16, 'x');
    // On Linux, writing to a pipe without a reader raises SIGPIPE, which ends the process by
    // default; getting past this line shows that the failure comes back as a return value instead.
    EXPECT_FALSE(child->input->write_all(bytes));
    // A second attempt must fail in the same way, not only the first one after the child has gone.
    EXPECT_FALSE(child->input->write_all(bytes));
}

struct StartFailureCase {
    const char* name;
    // Prepares the program and the working directory below `root`.
    void (*prepare)(const std::filesystem::path& root, ChildSpec& spec);
    // Why the case cannot be made on Windows, if it cannot.
    const char* linux_only = nullptr;
};

// Lets gtest print the case by its name instead of as raw bytes.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class ChildStartFailures : public testing::TestWithParam<StartFailureCase> {};

TEST_P(ChildStartFailures, FailWithTheGenericSentence) {
    if (GetParam().linux_only != nullptr) {
        KELO_LINUX_ONLY(GetParam().linux_only);
    }
    test::TempHome home;
    // This spec would start as it stands, so a failure can only come from what prepare changes.
    ChildSpec spec{fixture_program("healthy"), {}, {}, home.root()};
    GetParam().prepare(home.root(), spec);
    // The failure must come from start_child itself, not appear later as the exit status of a
    // child that never became the program.
    const auto child = start_child(spec);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), child_start_failed_message);
}

// The last case shows that an empty working directory is refused and not taken to mean the current
// one.
INSTANTIATE_TEST_SUITE_P(
    Programs, ChildStartFailures,
    testing::Values(
        StartFailureCase{"missing_program",
                         [](const std::filesystem::path& root, ChildSpec& spec) { spec.program = root / "absent"; }},
        StartFailureCase{"not_executable",
                         [](const std::filesystem::path& root, ChildSpec& spec) {
                             std::filesystem::copy_file(spec.program, root / "copy");
                             // A copy normally keeps the permissions of its source, so the right
                             // to execute has to be taken away; permissions replaces the whole set
                             // by default.
                             std::filesystem::permissions(root / "copy", std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::owner_write);
                             spec.program = root / "copy";
                         },
                         "Windows has no permission to execute that a test could take away from a program"},
        StartFailureCase{"not_a_program",
                         [](const std::filesystem::path& root, ChildSpec& spec) {
                             std::ofstream(root / "text") << "plain text\n";
                             // Includes the right to execute, so that the start fails on the
                             // file's contents and not on its permissions.
                             std::filesystem::permissions(root / "text", std::filesystem::perms::owner_all);
                             spec.program = root / "text";
                         }},
        StartFailureCase{"program_is_a_directory",
                         [](const std::filesystem::path& root, ChildSpec& spec) { spec.program = root; }},
        StartFailureCase{"missing_working_directory",
                         [](const std::filesystem::path& root, ChildSpec& spec) {
                             spec.working_directory = root / "absent";
                         }},
        StartFailureCase{"empty_working_directory",
                         [](const std::filesystem::path&, ChildSpec& spec) { spec.working_directory.clear(); }}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

TEST(EnvironmentVariable, ReadsThisProcessEnvironmentMatchingNamesAsThePlatformDoes) {
    // The equals signs in the value must survive: only the first one in an environment entry
    // separates name from value.
    ASSERT_TRUE(set_environment_variable("KELO_CHILD_TEST", "value=with=equals"));
    EXPECT_EQ(environment_variable("KELO_CHILD_TEST"), "value=with=equals");
    // Windows matches variable names without regard to case; Linux matches them exactly.
    EXPECT_EQ(environment_variable("kelo_child_test"),
              test::on_windows ? std::optional<std::string>("value=with=equals") : std::nullopt);
    // Also keeps the variable from reaching later tests in this process.
    ASSERT_TRUE(unset_environment_variable("KELO_CHILD_TEST"));
    EXPECT_EQ(environment_variable("KELO_CHILD_TEST"), std::nullopt);
    EXPECT_EQ(environment_variable("kelo_child_test"), std::nullopt);
}

TEST(ExecutableFileName, IsTheBareNameOnLinuxAndEndsInExeOnWindows) {
    EXPECT_EQ(executable_file_name("Kelo-Bridge"), test::on_windows ? "Kelo-Bridge.exe" : "Kelo-Bridge");
}

}  // namespace
}  // namespace kelo::platform
