// The bridge health command: make sure the local simulation bridge runs, ask it for its
// health and accept only a simulation-only answer of the expected version.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"

namespace kelo::core {

inline constexpr const char* bridge_request_encoding_failed_message = "请求编码失败";
inline constexpr const char* bridge_send_failed_message = "无法发送模拟桥接检测请求";
inline constexpr const char* bridge_finish_failed_message = "无法结束模拟桥接检测请求";
inline constexpr const char* bridge_timed_out_message = "本地模拟桥接检测超时；请先查询状态，勿重复开仓。";
inline constexpr const char* bridge_check_refused_message = "模拟桥接未通过检测。";
inline constexpr const char* bridge_task_interrupted_message = "本机桥接检测任务中断。";

// How long one exchange waits for each item from the bridge.
inline constexpr std::chrono::milliseconds bridge_answer_wait{5000};

// Blocking: runs on a worker and waits for the check on the blocking pool. The result is the
// bridge's health `result` with `launch` set to "exe".
std::expected<nlohmann::json, std::string> bridge_health(const AppHandle& app);

// The whole check as it runs on the blocking pool: the running bridge under the bridge lock,
// then one health exchange with it.
std::expected<nlohmann::json, std::string> check_bridge(const AppHandle& app);

// True when `answer` declares the expected protocol and a simulation-only bridge of the
// expected version. Tested in order: `v`, `ok`, then `result`'s `simulation`, `liveTrading`,
// `realFunds` and `version`.
bool bridge_answer_acceptable(const nlohmann::json& answer);

}  // namespace kelo::core
