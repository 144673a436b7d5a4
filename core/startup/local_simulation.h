// The offline simulation of an installed client: the simulation service installed beside the
// client, started for this user as a child process before the page first loads, on a port of
// the system's choosing on 127.0.0.1, with its state (its own certificate authority and server
// certificate) in the user's local data directory. The client then speaks to that address only
// and trusts that authority only. The service ends when the client ends, whichever way: it
// stops when its standard input, held by the client, closes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/service_settings.h"
#include "platform/app_paths.h"

namespace kelo::startup {

inline constexpr const char* local_service_program = "kelo-simservice";
inline constexpr const char* local_service_state_dir = "simulation";

inline constexpr const char* local_service_missing_message = "未找到本机模拟服务，请修复安装。";
inline constexpr const char* local_service_failed_message = "本机模拟服务无法启动。";

// The started service: what the gateway needs to reach it, and the process, held for as long
// as the client runs. Dropping it closes the service's input, which ends the service.
class LocalSimulation {
public:
    virtual ~LocalSimulation() = default;
    virtual const core::ServiceSettings& settings() const = 0;
};

// Starts the service found in the resource directory and waits up to `limit` for it to say
// where it listens. Fails with one of the two sentences above; the reason is never shown.
std::expected<std::unique_ptr<LocalSimulation>, std::string> start_local_simulation(
    const platform::AppPaths& paths, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace kelo::startup
