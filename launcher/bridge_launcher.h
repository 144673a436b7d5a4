// Finding, starting and supervising the local simulation bridge: the installation test run on
// every check, the start of a hidden bridge process with its reader thread, and the exit
// check that empties the bridge slot.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/bridge_process.h"
#include "base/poisonable_mutex.h"
#include "platform/app_paths.h"

namespace kelo::core {

inline constexpr const char* resource_dir_unknown_message = "无法定位应用资源。";
inline constexpr const char* bridge_missing_message = "未找到 Kelo 桥接程序，请修复安装。";
inline constexpr const char* bridge_incomplete_message = "桥接组件不完整，请修复安装。";
inline constexpr const char* bridge_state_unusable_message = "本地桥接状态异常";
inline constexpr const char* local_data_dir_unknown_message = "无法定位模拟目录。";
inline constexpr const char* bridge_dirs_failed_message = "无法创建独立模拟实验目录。";
inline constexpr const char* bridge_start_failed_message = "无法启动本机隔离模拟桥接程序。";
inline constexpr const char* bridge_input_missing_message = "桥接输入管道不可用";
inline constexpr const char* bridge_output_missing_message = "桥接输出管道不可用";
inline constexpr const char* bridge_state_query_failed_message = "无法检查模拟桥接程序状态";
inline constexpr const char* bridge_exited_message = "本机模拟桥接程序已退出，请单独检查后重试。";

// The bridge's three arguments, in order.
inline constexpr std::array<const char*, 3> bridge_arguments = {"--simulation", "--run", "kelo_client_health"};

// The only variables of the client's environment that the bridge gets, in this order, each
// under the name written here and only when the client has it.
inline constexpr std::array<const char*, 9> bridge_environment_names = {
    "SystemRoot", "WINDIR", "TMP", "TEMP", "COMSPEC", "PATH", "PATHEXT", "PROCESSOR_ARCHITECTURE",
    "NUMBER_OF_PROCESSORS"};

using BridgeSlot = PoisonableMutex<std::optional<BridgeProcess>>;

// The bridge executable under the resource directory, after checking that it and its runtime
// archive (in bridge/ or else bridge/_internal/) are regular files.
std::expected<std::filesystem::path, std::string> find_bridge_executable(const platform::AppPaths& paths);

// Creates the bridge's working directories and starts the bridge with its reader thread.
// Called with the bridge lock held. Throws only when the reader thread cannot be started.
std::expected<BridgeProcess, std::string> launch_bridge(const platform::AppPaths& paths,
                                                        const std::filesystem::path& executable);

// The first part of a bridge check: the installation test, then the bridge lock with a
// bridge that runs in the slot (started when the slot was empty). An ended bridge is taken
// out of the slot and reported.
std::expected<BridgeSlot::Guard, std::string> take_running_bridge(const AppHandle& app);

}  // namespace kelo::core
