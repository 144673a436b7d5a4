// What the bridge tests share: where the fixture bridges and the real bridge are, a path
// service with fixed answers, a client state with its pools, and reading lines from a child.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

inline std::filesystem::path fixture_program(std::string_view name) {
    return fixture_resources(name) / "bridge" / "Kelo-Bridge";
}

inline std::filesystem::path real_bridge_program() { return build_dir / "bridge" / "Kelo-Bridge"; }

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

// One line from a child's output, without its line feed; empty at the end of the stream.
inline std::optional<std::string> read_line(platform::PipeReader& output) {
    std::string line;
    std::uint8_t byte = 0;
    for (;;) {
        const auto got = output.read_some(std::span(&byte, 1));
        if (!got || *got == 0) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (byte == '\n') {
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

// Copies the resource directory of a fixture (or of the real build) into `target`.
inline void copy_installation(const std::filesystem::path& resources, const std::filesystem::path& target) {
    std::filesystem::create_directories(target / "bridge" / "_internal");
    std::filesystem::copy_file(resources / "bridge" / "Kelo-Bridge", target / "bridge" / "Kelo-Bridge");
    std::filesystem::copy_file(resources / "bridge" / "_internal" / "base_library.zip",
                               target / "bridge" / "_internal" / "base_library.zip");
}

}  // namespace kelo::test
