// The one command through which every service request leaves the client.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"

namespace kelo::gateway {

// Blocking: runs on a worker of its own. Returns the service's JSON answer or the command
// error text (a sentence, or "NNN:" followed by the service's message).
std::expected<nlohmann::json, std::string> api_request(const core::AppHandle& app, const std::string& path,
                                                       const std::string& method,
                                                       const std::optional<nlohmann::json>& body);

}  // namespace kelo::gateway
