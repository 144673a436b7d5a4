// The device identity: a random version-4 UUID created on first use and kept sealed in
// device.dpapi; read afresh on every use.
#pragma once

#include <expected>
#include <string>

#include "platform/app_paths.h"

namespace kelo::storage {

std::expected<std::string, std::string> load_or_create_device_id(const platform::AppPaths& paths);

}  // namespace kelo::storage
