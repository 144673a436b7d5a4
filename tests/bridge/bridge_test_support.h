// What the bridge tests share: where the fixture bridges and the real bridge are, a path
// service with fixed answers, a client state with its pools, and reading lines from a child.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/client_state.h"
#include "base/service_settings.h"
#include "base/task_pool.h"
#include "platform/app_paths.h"
#include "platform/child_process.h"
#include "tests/support/temp_home.h"

namespace kelo::test {

inline const std::filesystem::path bridge_fixtures_dir = KELO_BRIDGE_FIXTURES_DIR;
inline const std::filesystem::path build_dir = KELO_BUILD_DIR;

// The resource directory of the fixture bridge `name`.
inline std::filesystem::path fixture_resources(std::string_view name) { return bridge_fixtures_dir / name; }

// The bridge's file name on this platform ("Kelo-Bridge.exe" on Windows).
inline const std::string bridge_file_name = platform::executable_file_name("Kelo-Bridge");

inline std::filesystem::path fixture_program(std::string_view name) {
    return fixture_resources(name) / "bridge" / bridge_file_name;
}

inline std::filesystem::path real_bridge_program() { return build_dir / "bridge" / bridge_file_name; }

// The real bridge's health `result`, as it sends it.
inline nlohmann::json real_bridge_result() {
    return {{"simulation", true}, {"liveTrading", false}, {"realFunds", false}, {"version", "2.0.0"}, {"driver", "memory"}};
}

// The same with the `launch` member the client sets.
inline nlohmann::json real_bridge_health() {
    nlohmann::json health = real_bridge_result();
    health["launch"] = "exe";
    return health;
}

class FixedAppPaths : public platform::AppPaths {
public:
    std::optional<std::filesystem::path> resources;
    std::optional<std::filesystem::path> app_data;
    std::optional<std::filesystem::path> local_data;

    std::optional<std::filesystem::path> resource_dir() const override { return resources; }
    std::optional<std::filesystem::path> app_data_dir() const override { return app_data; }
    std::optional<std::filesystem::path> local_data_dir() const override { return local_data; }
};

inline constexpr const char* test_application_id = "com.kelo.client";

// A client as the bridge command sees it, over a temporary home.
struct BridgeTestApp {
    explicit BridgeTestApp(std::optional<std::filesystem::path> resources) {
        paths.resources = std::move(resources);
        paths.app_data = home.app_data_dir(test_application_id);
        paths.local_data = home.local_data_dir(test_application_id);
    }

    core::AppHandle handle() { return core::AppHandle{paths, state, service, workers, blocking}; }
    std::filesystem::path diagnostics_dir() const { return *paths.local_data / "diagnostics"; }

    TempHome home;
    FixedAppPaths paths;
    core::ClientState state;
    core::ServiceSettings service;
    core::TaskPool workers;
    core::TaskPool blocking;
};

// Waits until the bridge in the slot has ended (its input closed, or ended by itself).
inline bool wait_for_bridge_end(core::ClientState& state, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            auto guard = state.bridge.lock();
            if (!guard || !**guard) {
                return false;
            }
            if ((**guard)->process->poll() == platform::ChildProcess::State::ended) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Whether the slot holds a bridge that still runs.
inline bool bridge_running(core::ClientState& state) {
    auto guard = state.bridge.lock();
    return guard && **guard && (**guard)->process->poll() == platform::ChildProcess::State::running;
}

// One line from a child's output, without its line end (a line feed, or the carriage return
// and line feed that Windows programs write); empty at the end of the stream.
inline std::optional<std::string> read_line(platform::PipeReader& output) {
    std::string line;
    std::uint8_t byte = 0;
    for (;;) {
        const auto got = output.read_some(std::span(&byte, 1));
        if (!got || *got == 0) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (byte == '\n') {
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            return line;
        }
        line.push_back(static_cast<char>(byte));
    }
}

inline bool write_line(platform::PipeWriter& input, const std::string& text) {
    const std::string line = text + "\n";
    return input.write_all(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

// Polls until the child has ended.
inline bool wait_for_end(platform::ChildProcess& process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.poll() == platform::ChildProcess::State::ended) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The environment a fixture reported against the one it was started with. Wine adds
// variables of its own to every process it starts (WINE..., SystemDrive, SystemRoot) and
// rewrites the order of the block, so under Wine the variables are compared as a set less
// Wine's own; the order is checked on Linux.
inline void expect_environment(const nlohmann::json& reported, const nlohmann::json& expected) {
#ifdef _WIN32
    const auto comparable = [&expected](const nlohmann::json& entries) {
        std::vector<std::string> kept;
        for (const auto& entry : entries) {
            const std::string text = entry.get<std::string>();
            const bool wine_own = text.starts_with("WINE") || text.starts_with("SystemDrive=") ||
                                  text.starts_with("SystemRoot=");
            if (!wine_own || std::ranges::find(expected, entry) != expected.end()) {
                kept.push_back(text);
            }
        }
        std::ranges::sort(kept);
        return kept;
    };
    EXPECT_EQ(comparable(reported), comparable(expected)) << reported.dump();
#else
    EXPECT_EQ(reported, expected);
#endif
}

// Copies the resource directory of a fixture (or of the real build) into `target`.
inline void copy_installation(const std::filesystem::path& resources, const std::filesystem::path& target) {
    std::filesystem::create_directories(target / "bridge" / "_internal");
    std::filesystem::copy_file(resources / "bridge" / bridge_file_name, target / "bridge" / bridge_file_name);
    std::filesystem::copy_file(resources / "bridge" / "_internal" / "base_library.zip",
                               target / "bridge" / "_internal" / "base_library.zip");
}

}  // namespace kelo::test
