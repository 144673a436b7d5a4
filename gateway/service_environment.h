// The service environment gate: before every request but "/health" itself, the service must
// declare, in exactly the expected words, a simulation environment with real funds and live
// trading off and a payout limit of zero.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/https_client.h"

namespace kelo::gateway {

inline constexpr const char* simulation_unreachable_message = "模拟服务不可用。";
inline constexpr const char* environment_refused_message = "服务环境未确认，已停止请求。";
inline constexpr const char* environment_unreadable_message = "模拟环境未确认。";

// The client's own version, which the service must state exactly.
inline constexpr const char* client_version = "2.0.0";

// All six members present with exactly the required types and values.
bool is_simulation_environment(const nlohmann::json& record);

// Asks `service_base_url` + "/health" over the call's client, with none of the gateway's own
// headers; the record is judged and discarded.
std::expected<void, std::string> confirm_service_environment(HttpsClient& client,
                                                             const std::string& service_base_url);

}  // namespace kelo::gateway
