// The command registry over the real serving functions in a temporary home: the name is
// matched before the arguments are read, missing or malformed arguments are refused without
// effect, every command reaches its serving function, and each runs on the thread it should.
#include "core/command_registry.h"

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/api_request.h"
#include "launcher/bridge_health.h"
#include "storage/device_identity.h"
#include "storage/session_store.h"
#include "tests/support/temp_home.h"

namespace kelo::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* application_id = "com.kelo.client";

// Each test gets a fresh fixture, so the home, the state and the pools start out unused every
// time. Members are initialized in the order they are declared, not in the order of the
// constructor's list: home has to come before resources, resources before paths, and app last,
// because it is built from everything above it.
class CommandRegistry : public ::testing::Test {
protected:
    CommandRegistry()
        : resources(home.root() / "resources"),
          paths(platform::system_app_paths(application_id, resources)),
          app{*paths, state, service, workers, blocking} {
        // The directory is created but left empty, and the bridge test depends on that.
        std::filesystem::create_directories(resources);
    }

    // What one dispatch produced: the result, the thread that ran the completion callback, and
    // whether the answer was already there when dispatch returned.
    struct Finished {
        CommandResult result;
        std::thread::id thread;
        bool before_return;
    };

    // Turns the callback style of dispatch into a blocking call. A second answer to the same
    // command would make set_value throw, since a promise takes one value.
    Finished call(std::string_view name, const json& arguments) {
        std::promise<std::pair<CommandResult, std::thread::id>> outcome;
        auto answered = outcome.get_future();
        // The callback refers to the local promise, so this function must not return before the
        // callback has run.
        dispatch(app, name, arguments, [&outcome](CommandResult result) {
            outcome.set_value({std::move(result), std::this_thread::get_id()});
        });
        // Polls without waiting. A command served on the calling thread is ready here for certain,
        // while one on a worker may or may not be, so the worker tests compare thread ids and
        // leave this flag alone.
        const bool before_return = answered.wait_for(0s) == std::future_status::ready;
        // A timeout is recorded as a failure but does not leave the function, and get() below goes
        // on waiting for the answer.
        EXPECT_EQ(answered.wait_for(30s), std::future_status::ready) << name << " never completed";
        auto [result, thread] = answered.get();
        return {std::move(result), thread, before_return};
    }

    test::TempHome home;
    std::filesystem::path resources;
    std::unique_ptr<platform::AppPaths> paths;
    ClientState state;
    // The loopback address keeps requests on this machine, and the api_request test counts on
    // nothing answering at this port.
    ServiceSettings service{"https://127.0.0.1:9/api/v2", ""};
    TaskPool workers;
    TaskPool blocking;
    AppHandle app;
};

TEST_F(CommandRegistry, UnknownNamesAreRefusedWhateverTheArguments) {
    // Near misses of real names: another case, a trailing space, a hyphen for the underscore,
    // camel case. Each has to fail, so the match is exact, with no trimming or folding.
    const char* names[] = {"", "Device_id", "device_id ", "device-id", "sessionSave", "run"};
    // The second entry is not even an object, yet the expected error is still the one for the
    // name.
    const json arguments[] = {json::object(), json("not an object"), json{{"session", 1}}};
    for (const char* name : names) {
        for (const json& args : arguments) {
            const Finished finished = call(name, args);
            ASSERT_FALSE(finished.result.has_value()) << name;
            EXPECT_EQ(finished.result.error(), unknown_command_message) << name;
            EXPECT_TRUE(finished.before_return);
        }
    }
}

TEST_F(CommandRegistry, MissingOrMalformedArgumentsAreRefused) {
    struct Case {
        const char* name;
        json arguments;
    };
    // Covers a missing key, a key in the wrong case, a value of the wrong type and a container
    // that is not an object. A null method is malformed, whereas the api_request test below passes
    // a null body as an absent one.
    const Case cases[] = {
        {"session_save", json::object()},
        {"session_save", json::array()},
        {"session_save", json("session")},
        {"session_save", json{{"Session", json::object()}}},
        {"api_request", json::object()},
        {"api_request", json{{"path", "/health"}}},
        {"api_request", json{{"method", "GET"}}},
        {"api_request", json{{"path", 1}, {"method", "GET"}}},
        {"api_request", json{{"path", "/health"}, {"method", nullptr}}},
        {"api_request", json{{"path", json::array()}, {"method", "GET"}}},
        {"api_request", json::array({"/health", "GET"})},
    };
    for (const Case& c : cases) {
        const Finished finished = call(c.name, c.arguments);
        ASSERT_FALSE(finished.result.has_value()) << c.name << ' ' << c.arguments.dump();
        EXPECT_EQ(finished.result.error(), invalid_arguments_message) << c.name << ' ' << c.arguments.dump();
        EXPECT_TRUE(finished.before_return) << "refused before any task starts";
    }
}

TEST_F(CommandRegistry, RefusedSessionSaveHasNoEffect) {
    // Something must be pending here. With nothing pending the store refuses a save by itself, and
    // the checks below would say nothing about the arguments.
    const json pending = {{"deviceId", "d"}, {"token", "secret"}, {"id", 1}};
    **state.pending_session.lock() = pending;
    const Finished finished = call("session_save", json::object());
    ASSERT_FALSE(finished.result.has_value());
    EXPECT_EQ(finished.result.error(), invalid_arguments_message);
    // The pending value is optional, and an empty optional never equals a value, so this fails if
    // the session was dropped as well as if it was changed.
    EXPECT_EQ(**state.pending_session.lock(), pending);
    EXPECT_FALSE(std::filesystem::exists(home.app_data_dir(application_id) / "session.dpapi"));
}

TEST_F(CommandRegistry, DeviceIdIsServedByTheDeviceIdentity) {
    const Finished first = call("device_id", json::object());
    ASSERT_TRUE(first.result.has_value()) << first.result.error();
    EXPECT_TRUE(first.before_return);
    EXPECT_EQ(first.thread, std::this_thread::get_id());
    // The home is new, so the command above is what created the id. Loading it directly must give
    // that same id, not a second one.
    const auto direct = storage::load_or_create_device_id(*paths);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*first.result, json(*direct));
}

TEST_F(CommandRegistry, SessionCommandsAreServedByTheSessionStore) {
    // Nothing is pending right after start: saving reaches the store, which refuses it.
    const json view = {{"id", 1}, {"username", "u"}};
    const Finished save = call("session_save", json{{"session", view}});
    ASSERT_FALSE(save.result.has_value());
    // The command takes the view wrapped under "session", the store takes it bare. The refused
    // save left nothing pending, so both calls meet the same state and must fail alike.
    const auto direct_save = storage::session_save(*paths, state, view);
    ASSERT_FALSE(direct_save.has_value());
    EXPECT_EQ(save.result.error(), direct_save.error());

    const Finished read = call("session_read", json::object());
    const auto direct_read = storage::session_read(*paths);
    // Whether an empty store reads as a value or as an error is not fixed here, only that the
    // command and the store agree.
    ASSERT_EQ(read.result.has_value(), direct_read.has_value());
    if (direct_read) {
        EXPECT_EQ(*read.result, *direct_read);
    }

    **state.pending_session.lock() = json{{"token", "t"}};
    const Finished clear = call("session_clear", json::object());
    ASSERT_TRUE(clear.result.has_value()) << clear.result.error();
    // Success without data is a JSON null held as a value, which is different from a result that
    // holds an error.
    EXPECT_EQ(*clear.result, json(nullptr));
    EXPECT_FALSE((*state.pending_session.lock())->has_value());

    // Even the refused save answers on the calling thread before dispatch returns.
    for (const Finished* finished : {&save, &read, &clear}) {
        EXPECT_TRUE(finished->before_return);
        EXPECT_EQ(finished->thread, std::this_thread::get_id());
    }
}

TEST_F(CommandRegistry, ApiRequestRunsOnAWorkerAndReachesTheGateway) {
    struct Case {
        json arguments;
        std::string path;
        std::string method;
        // Holds what the direct call gets for the body: the null body of the third case is paired
        // with nullopt, the object of the fourth with itself.
        std::optional<json> body;
    };
    const Case cases[] = {
        {json{{"path", "/not/allowed"}, {"method", "GET"}}, "/not/allowed", "GET", std::nullopt},
        {json{{"path", "/health"}, {"method", "DELETE"}}, "/health", "DELETE", std::nullopt},
        {json{{"path", "/auth/login"}, {"method", "POST"}, {"body", nullptr}}, "/auth/login", "POST", std::nullopt},
        {json{{"path", "/auth/login"}, {"method", "POST"}, {"body", json{{"username", "u"}}}}, "/auth/login", "POST",
         json{{"username", "u"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const Finished finished = call("api_request", c.arguments);
        EXPECT_NE(finished.thread, std::this_thread::get_id());
        // The direct call supplies the expected error, so no message text is repeated here.
        const auto direct = gateway::api_request(app, c.path, c.method, c.body);
        ASSERT_EQ(finished.result.has_value(), direct.has_value());
        ASSERT_FALSE(direct.has_value()) << "no service listens here";
        EXPECT_EQ(finished.result.error(), direct.error());
        // Shows that the arguments were accepted and the failure came from further on.
        EXPECT_NE(finished.result.error(), invalid_arguments_message);
    }
}

TEST_F(CommandRegistry, BridgeHealthRunsOnAWorkerAndReachesTheBridgeCheck) {
    // The resource directory holds no bridge, so the check reports the missing program.
    const Finished finished = call("bridge_health", json::object());
    EXPECT_NE(finished.thread, std::this_thread::get_id());
    const auto direct = bridge_health(app);
    ASSERT_FALSE(direct.has_value());
    ASSERT_FALSE(finished.result.has_value());
    EXPECT_EQ(finished.result.error(), direct.error());
    // Neither failed check may leave a bridge behind in the shared state.
    EXPECT_FALSE((*state.bridge.lock())->has_value());
}

}  // namespace
}  // namespace kelo::core
