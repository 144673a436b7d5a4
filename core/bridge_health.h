// The bridge health command: make sure the local simulation bridge runs, ask it for its
// health and accept only a simulation-only answer of the expected version.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"

namespace kelo::core {

// Blocking: runs on a worker and waits for the check on the blocking pool.
std::expected<nlohmann::json, std::string> bridge_health(const AppHandle& app);

}  // namespace kelo::core
