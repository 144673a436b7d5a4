// The bridge health command end to end over real bridges: the answer tests, the reader's
// errors as the command reports them, the waits, the restart after an exit, the unusable
// lock, an interrupted check and two calls at once.
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "launcher/bridge_health.h"
#include "launcher/bridge_launcher.h"
#include "launcher/bridge_output_reader.h"
#include "platform/environment.h"
#include "tests/bridge/bridge_test_support.h"

namespace kelo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A success becomes a text holding the dumped JSON, so comparing it with an error sentence fails
// and prints the unexpected result. Calling error() on an outcome that holds a value would be
// undefined behaviour.
std::string error_of(const std::expected<json, std::string>& outcome) {
    return outcome ? std::string("(no error: ") + outcome->dump() + ")" : outcome.error();
}

TEST(BridgeHealth, HealthyBridgeYieldsItsResultWithLaunchExe) {
    test::BridgeTestApp app(test::fixture_resources("healthy"));
    // A fresh app has no running bridge, so this call has to start one; "served" being 1 shows
    // that its request was the first that process answered.
    const auto health = bridge_health(app.handle());
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->at("launch"), "exe");
    EXPECT_EQ(health->at("driver"), "memory");
    EXPECT_EQ(health->at("version"), "2.0.0");
    EXPECT_EQ(health->at("served"), 1);
    EXPECT_TRUE(health->contains("pid"));
    EXPECT_TRUE(fs::is_directory(app.diagnostics_dir() / "kelo-bridge"));
    EXPECT_TRUE(fs::is_directory(app.diagnostics_dir() / "kelo-ea"));

    // The next call reuses the running bridge.
    const auto again = bridge_health(app.handle());
    ASSERT_TRUE(again) << again.error();
    // An equal pid together with "served" rising from 1 to 2 rules out a restart, which would give
    // a new process counting from 1 again.
    EXPECT_EQ(again->at("pid"), health->at("pid"));
    EXPECT_EQ(again->at("served"), 2);
}

TEST(BridgeHealth, RealBridgeYieldsExactlyTheSimulationOnlyResult) {
    test::BridgeTestApp app(test::build_dir);
    const auto health = bridge_health(app.handle());
    ASSERT_TRUE(health) << health.error();
    // The whole object is compared, so an extra member fails the test just as a missing or changed
    // one does.
    EXPECT_EQ(*health, test::real_bridge_health());
}

// The fixture string picks the resource directory and also becomes the test's name, so it must be
// unique within the suite and hold only letters, digits and underscores.
struct AnswerCase {
    const char* fixture;
    bool accepted;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.fixture; }

class AnswerCases : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerCases, AreAcceptedOrRefused) {
    test::BridgeTestApp app(test::fixture_resources(GetParam().fixture));
    const auto health = bridge_health(app.handle());
    if (GetParam().accepted) {
        ASSERT_TRUE(health) << health.error();
        // This also runs for the launch_script case, so the result must read "exe" there too.
        EXPECT_EQ(health->at("launch"), "exe");
    } else {
        // Every refused case expects the same sentence: the caller learns that the check was
        // refused but not which member caused it.
        EXPECT_EQ(error_of(health), bridge_check_refused_message);
    }
    // Whatever the outcome, the bridge stays running in the slot.
    EXPECT_TRUE(test::bridge_running(app.state));
}

// Three fixtures are accepted and nine refused. The last argument names each test after its
// fixture, for example Fixtures/AnswerCases.AreAcceptedOrRefused/v_float.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, AnswerCases,
    testing::Values(AnswerCase{"launch_script", true}, AnswerCase{"unrelated_first", true},
                    AnswerCase{"line_exact", true}, AnswerCase{"v_float", false}, AnswerCase{"v_exponent", false},
                    AnswerCase{"v_three", false}, AnswerCase{"ok_false", false}, AnswerCase{"no_result", false},
                    AnswerCase{"version_other", false}, AnswerCase{"real_funds_missing", false},
                    AnswerCase{"live_trading_on", false}, AnswerCase{"simulation_text", false}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.fixture); });

struct AcceptanceCase {
    const char* name;
    const char* answer;
    bool accepted;
};

void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.name; }

class AcceptanceCases : public testing::TestWithParam<AcceptanceCase> {};

// No process is started here: the acceptance rule is applied directly to parsed JSON. json::parse
// throws on malformed text, so each answer must be valid JSON, even where it is meant to be
// refused.
TEST_P(AcceptanceCases, FollowTheMemberTests) {
    EXPECT_EQ(bridge_answer_acceptable(json::parse(GetParam().answer)), GetParam().accepted);
}

// Apart from the last case, each refused answer differs from "minimal" in one member. Types count
// as well as values: "2" as text is not 2, and realFunds 0 is not false. The array cases also show
// that an unexpected shape must yield false, since an exception would fail the test.
INSTANTIATE_TEST_SUITE_P(
    Answers, AcceptanceCases,
    testing::Values(
        AcceptanceCase{"minimal", R"({"v":2,"ok":true,"result":{"simulation":true,"liveTrading":false,"realFunds":false,"version":"2.0.0"}})", true},
        AcceptanceCase{"v_missing", R"({"ok":true,"result":{"simulation":true,"liveTrading":false,"realFunds":false,"version":"2.0.0"}})", false},
        AcceptanceCase{"v_text", R"({"v":"2","ok":true,"result":{"simulation":true,"liveTrading":false,"realFunds":false,"version":"2.0.0"}})", false},
        AcceptanceCase{"v_negative", R"({"v":-2,"ok":true,"result":{"simulation":true,"liveTrading":false,"realFunds":false,"version":"2.0.0"}})", false},
        AcceptanceCase{"ok_text", R"({"v":2,"ok":"true","result":{"simulation":true,"liveTrading":false,"realFunds":false,"version":"2.0.0"}})", false},
        AcceptanceCase{"result_array", R"({"v":2,"ok":true,"result":[]})", false},
        AcceptanceCase{"live_trading_missing", R"({"v":2,"ok":true,"result":{"simulation":true,"realFunds":false,"version":"2.0.0"}})", false},
        AcceptanceCase{"real_funds_zero", R"({"v":2,"ok":true,"result":{"simulation":true,"liveTrading":false,"realFunds":0,"version":"2.0.0"}})", false},
        AcceptanceCase{"version_number", R"({"v":2,"ok":true,"result":{"simulation":true,"liveTrading":false,"realFunds":false,"version":2}})", false},
        AcceptanceCase{"not_an_object", R"([2,true])", false}),
    [](const testing::TestParamInfo<AcceptanceCase>& info) { return std::string(info.param.name); });

struct RecoveryCase {
    const char* fixture;
    const char* first_failure;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.fixture; }

class RecoveryCases : public testing::TestWithParam<RecoveryCase> {};

// The reader's error reaches the call that finds it queued; the next call proceeds normally
// with the same bridge, discarding the answer left from the failed call.
TEST_P(RecoveryCases, FailOnceThenTheNextCallPasses) {
    test::BridgeTestApp app(test::fixture_resources(GetParam().fixture));
    // The bridge may well have answered this request, but the queued reader error is taken first
    // and ends the call.
    EXPECT_EQ(error_of(bridge_health(app.handle())), GetParam().first_failure);
    const auto health = bridge_health(app.handle());
    ASSERT_TRUE(health) << health.error();
    // A restarted bridge would report 1 here, and so would the first request's leftover answer if
    // it were mistaken for this one. Only a fresh answer from the same process gives 2.
    EXPECT_EQ(health->at("served"), 2);
}

// A value nested too deeply is reported with the same sentence as text that is not JSON, so
// non_json_first and deep_first share their expected failure.
INSTANTIATE_TEST_SUITE_P(Fixtures, RecoveryCases,
                         testing::Values(RecoveryCase{"non_json_first", bridge_not_json_message},
                                         RecoveryCase{"line_over", bridge_line_too_long_message},
                                         RecoveryCase{"deep_first", bridge_not_json_message}),
                         [](const testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.fixture);
                         });

TEST(BridgeHealth, BytesThatAreNotUtf8EndTheReadingForGood) {
    test::BridgeTestApp app(test::fixture_resources("not_utf8"));
    EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_read_failed_message);
    // The reader has stopped, so the wait ends at once and counts as a time-out, while the
    // bridge itself runs on.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_timed_out_message);
    // The sentence is the same as for a real time-out, so only the elapsed time tells them apart:
    // a full wait would take five seconds, far over this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(test::bridge_running(app.state));
}

TEST(BridgeHealth, SilentBridgeTimesOutAfterFiveSecondsAndStaysRunning) {
    test::BridgeTestApp app(test::fixture_resources("silent"));
    // The clock starts before the call, so the measured time includes starting the bridge. The
    // upper bound leaves two seconds for that and for a busy machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_timed_out_message);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 7s);
    EXPECT_TRUE(test::bridge_running(app.state));
}

TEST(BridgeHealth, LateAnswerIsDiscardedAndTheNextCallTalksToTheSameBridge) {
    test::BridgeTestApp app(test::fixture_resources("late_first"));
    // This call uses up its whole wait, so the answer to its request arrives with nobody waiting
    // for it and is still to be dealt with when the next call begins.
    EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_timed_out_message);
    const auto health = bridge_health(app.handle());
    ASSERT_TRUE(health) << health.error();
    // Served second: the first request's late answer was taken and dropped by this call.
    EXPECT_EQ(health->at("served"), 2);
}

TEST(BridgeHealth, UnrelatedLinesRestartTheWait) {
    test::BridgeTestApp app(test::fixture_resources("chatty"));
    // Four unrelated lines 1.5 s apart: six seconds in all, but never five without an item.
    const auto health = bridge_health(app.handle());
    // A single deadline for the whole call would expire at 5 s, between the third line at 4.5 s
    // and the fourth at 6 s, and the call would fail.
    ASSERT_TRUE(health) << health.error();
}

TEST(BridgeHealth, EndedBridgeIsReportedOnceThenStartedAnew) {
    test::BridgeTestApp app(test::fixture_resources("exits_after_answer"));
    const auto first = bridge_health(app.handle());
    ASSERT_TRUE(first) << first.error();
    // The process must be gone before the next call. Otherwise that call could race with the exit
    // and meet a bridge that is still alive.
    ASSERT_TRUE(test::wait_for_bridge_end(app.state, 5s));

    // The call that finds the bridge ended only reports it and empties the slot; starting a new
    // one is left to the call after it.
    EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_exited_message);
    {
        // The inner block releases the guard before the next check, which needs the same lock and
        // would otherwise wait on this thread.
        auto slot = app.state.bridge.lock();
        ASSERT_TRUE(slot);
        EXPECT_FALSE(**slot);
    }
    const auto restarted = bridge_health(app.handle());
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_NE(restarted->at("pid"), first->at("pid"));
}

TEST(BridgeHealth, RequestThatCannotBeWrittenFailsAndTheBridgeStaysInTheSlot) {
    test::BridgeTestApp app(test::fixture_resources("closes_input_after_answer"));
    const auto first = bridge_health(app.handle());
    ASSERT_TRUE(first) << first.error();
    // Two rounds show that a failed write neither empties the slot nor causes a restart: the
    // second call meets the same broken input and fails in the same way.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_send_failed_message);
        EXPECT_TRUE(test::bridge_running(app.state));
    }
}

TEST(BridgeHealth, RemovedExecutableIsReportedWhileTheRunningBridgeIsKept) {
    // The resource directory is filled in afterwards because the copy lies below the app's own
    // home, which exists only once the app does. A copy is needed because the test deletes the
    // executable, and other tests use the fixture too.
    test::BridgeTestApp app(std::nullopt);
    const fs::path resources = app.home.root() / "resources";
    test::copy_installation(test::fixture_resources("healthy"), resources);
    app.paths.resources = resources;
    const auto first = bridge_health(app.handle());
    ASSERT_TRUE(first) << first.error();

    // Linux lets the file of a running program be removed; the process keeps running from the
    // deleted file.
    fs::remove(resources / "bridge/Kelo-Bridge");
    // The installation is tested before the slot is used, so the call fails although a working
    // bridge is running.
    EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_missing_message);
    EXPECT_TRUE(test::bridge_running(app.state));

    fs::copy_file(test::fixture_program("healthy"), resources / "bridge/Kelo-Bridge");
    const auto again = bridge_health(app.handle());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("pid"), first->at("pid"));
    // The count is 2, not 3, so the call refused in between sent no request to the bridge.
    EXPECT_EQ(again->at("served"), 2);
}

TEST(BridgeHealth, BridgeGetsTheThreeArgumentsTheWhitelistAndItsWorkingDirectory) {
    test::BridgeTestApp app(test::fixture_resources("echo_environment"));
    // Some whitelisted names, one in another case (Linux names are case-sensitive), and
    // variables that must not pass.
    ASSERT_TRUE(platform::set_environment_variable("TMP", "/tmp/kelo tmp"));
    ASSERT_TRUE(platform::set_environment_variable("NUMBER_OF_PROCESSORS", "4"));
    ASSERT_TRUE(platform::set_environment_variable("temp", "/lower/case"));
    ASSERT_TRUE(platform::set_environment_variable("USERPROFILE", "/home/someone"));
    // The expected list follows the order of bridge_environment_names and leaves out names that
    // are not set. JSON arrays compare in order, so the child must report its variables in that
    // same order.
    json expected_environment = json::array();
    for (const char* name : bridge_environment_names) {
        if (auto value = platform::environment_variable(name)) {
            expected_environment.push_back(std::string(name) + "=" + *value);
        }
    }
    ASSERT_TRUE(platform::environment_variable("PATH"));

    const auto health = bridge_health(app.handle());
    ASSERT_TRUE(health) << health.error();
    const json& report = health->at("report");
    // A braced list of plain strings becomes a JSON array, so both the arguments and their order
    // are compared.
    EXPECT_EQ(report.at("arguments"), json({"--simulation", "--run", "kelo_client_health"}));
    EXPECT_EQ(report.at("environment"), expected_environment);
    // A process sees its working directory with symbolic links resolved, so the expected path is
    // made canonical too. That needs an existing directory, hence the comparison after the call.
    EXPECT_EQ(fs::path(report.at("cwd").get<std::string>()), fs::canonical(app.diagnostics_dir()));
    // Only the three standard streams may be open in the child; any further number would be a
    // descriptor inherited from the client.
    EXPECT_EQ(report.at("descriptors"), json({0, 1, 2}));
    EXPECT_EQ(report.at("stderr"), "/dev/null");
}

TEST(BridgeHealth, RequestIsOneCompactLineWithAFreshId) {
    test::BridgeTestApp app(test::fixture_resources("echo_environment"));
    // The form fixes the member order and allows no white space. The id is a prefix followed by a
    // version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex request_form(
        R"(\{"data":\{\},"id":"kelo-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","op":"health","v":2\})");
    std::set<std::string> requests;
    for (int call = 0; call < 2; ++call) {
        const auto health = bridge_health(app.handle());
        ASSERT_TRUE(health) << health.error();
        const std::string request = health->at("report").at("request");
        EXPECT_TRUE(std::regex_match(request, request_form)) << request;
        requests.insert(request);
    }
    // The id is the only part the form lets vary, so two distinct requests mean two distinct ids.
    EXPECT_EQ(requests.size(), 2U);
}

TEST(BridgeHealth, TwoCallsAtOnceStartOneBridgeAndSendTwoRequests) {
    test::BridgeTestApp app(test::fixture_resources("echo_environment"));
    // The async policy forces a thread for each call. With the default policy the library could
    // defer both and run them one after the other inside get().
    auto first = std::async(std::launch::async, [&] { return bridge_health(app.handle()); });
    auto second = std::async(std::launch::async, [&] { return bridge_health(app.handle()); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->at("pid"), b->at("pid"));
    // Either call may reach the bridge first, so the counts are compared as a set: 1 and 2 in any
    // order, but never the same number twice.
    EXPECT_EQ((std::set<int>{a->at("served").get<int>(), b->at("served").get<int>()}), (std::set<int>{1, 2}));
    EXPECT_NE(a->at("report").at("request"), b->at("report").at("request"));
}

// A path service that notes every thread that asks for the resource directory.
class RecordingPaths : public test::FixedAppPaths {
public:
    // The override is const yet records the asking thread, which is why the members below are
    // mutable. The mutex is needed because the asking thread need not be the one that reads the
    // record.
    std::optional<fs::path> resource_dir() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        askers_.insert(std::this_thread::get_id());
        return resources;
    }
    // Returns a copy made under the lock, so the caller can inspect it while other threads still
    // ask.
    std::set<std::thread::id> askers() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return askers_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::set<std::thread::id> askers_;
};

TEST(BridgeHealth, CheckRunsOffTheCallingThreadAndHoldsUpNoOtherCommand) {
    test::TempHome home;
    RecordingPaths paths;
    paths.resources = test::fixture_resources("silent");
    paths.app_data = home.app_data_dir(test::test_application_id);
    paths.local_data = home.local_data_dir(test::test_application_id);
    ClientState state;
    ServiceSettings service;
    TaskPool workers;
    TaskPool blocking;
    const AppHandle app{paths, state, service, workers, blocking};

    // The silent bridge keeps the check waiting, with the bridge lock held, for five seconds.
    std::thread::id caller;
    // The lambda writes caller before the check starts, and the test reads it only after
    // health.get(), which orders the two accesses without a lock.
    auto health = std::async(std::launch::async, [&] {
        caller = std::this_thread::get_id();
        return bridge_health(app);
    });
    const auto started = std::chrono::steady_clock::now();
    // The second working directory appearing is the sign that the check has reached the launch.
    // The loop gives up after three seconds so that a broken launch cannot hang the test.
    while (!fs::exists(*paths.local_data / "diagnostics" / "kelo-ea") &&
           std::chrono::steady_clock::now() - started < 3s) {
        std::this_thread::sleep_for(10ms);
    }
    // The directory appears before the bridge is started, so a short pause lets the check go on to
    // its wait.
    std::this_thread::sleep_for(200ms);

    std::promise<CommandResult> cleared;
    const auto asked = std::chrono::steady_clock::now();
    // The outcome arrives through a callback, and the promise turns that into something to wait
    // for. The callback refers to the local promise, which stays alive because get() blocks until
    // the value is set.
    dispatch(app, "session_clear", json::object(), [&](CommandResult outcome) { cleared.set_value(std::move(outcome)); });
    const CommandResult clear_outcome = cleared.get_future().get();
    EXPECT_TRUE(clear_outcome) << clear_outcome.error();
    {
        // try_to_lock returns at once instead of waiting, so a check holding the trading lock
        // would show up as a failed expectation and not as a delay.
        std::unique_lock<std::mutex> trading(state.trading_lock, std::try_to_lock);
        EXPECT_TRUE(trading.owns_lock());
    }
    // One second is far below the check's five, so a command that had queued behind the check
    // would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    // All of this happened while the check was still waiting for the bridge.
    EXPECT_EQ(health.wait_for(0s), std::future_status::timeout);

    EXPECT_EQ(error_of(health.get()), bridge_timed_out_message);
    const auto askers = paths.askers();
    // Read after the check has finished, so the record is complete: one thread asked for the
    // directory, and it was not the one that called bridge_health.
    EXPECT_EQ(askers.size(), 1U);
    EXPECT_FALSE(askers.contains(caller));
}

TEST(BridgeHealth, UnusableLockIsReportedForTheRestOfTheRun) {
    test::BridgeTestApp app(test::fixture_resources("healthy"));
    // The temporary guard is released at the end of this statement, so the calls below can take
    // the lock and find it marked unusable.
    app.state.bridge.lock()->poison();
    // The second round shows that reporting the state does not clear it.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(error_of(bridge_health(app.handle())), bridge_state_unusable_message);
    }
}

// A path service whose local data question fails abnormally, as a check might that runs out
// of resources while holding the bridge lock.
class FailingLocalPaths : public test::FixedAppPaths {
public:
    std::optional<fs::path> local_data_dir() const override { throw std::runtime_error("path service failed"); }
};

TEST(BridgeHealth, CheckEndingAbnormallyIsInterruptedAndLeavesTheLockUnusable) {
    test::TempHome home;
    FailingLocalPaths paths;
    // The resource directory must be valid: the check has to pass the installation test and take
    // the lock before it asks for the local data directory and fails.
    paths.resources = test::fixture_resources("healthy");
    ClientState state;
    ServiceSettings service;
    TaskPool workers;
    TaskPool blocking;
    const AppHandle app{paths, state, service, workers, blocking};

    // The exception does not reach the caller; it comes back as an ordinary error sentence.
    EXPECT_EQ(error_of(bridge_health(app)), bridge_task_interrupted_message);
    // The path service would throw again, so a different sentence shows that this call stopped at
    // the lock, which the first one left unusable while unwinding.
    EXPECT_EQ(error_of(bridge_health(app)), bridge_state_unusable_message);
}

}  // namespace
}  // namespace kelo::core
