// The device identity: a random version-4 UUID created on first use and kept sealed in
// device.dpapi; read afresh on every use.
#pragma once

#include <expected>
#include <string>

#include "platform/app_paths.h"
#include "storage/protected_store.h"

namespace kelo::storage {

inline constexpr const char* device_unreadable_message = "Windows 设备身份无法读取";
inline constexpr const char* device_unsavable_message = "Windows 设备身份无法安全保存";

// The identity stored in device.dpapi, creating it when the file does not exist. A file that
// exists but cannot be read, opened or decoded is reported every time and never replaced.
// Concurrent first calls, from threads or processes, all end with the one identity written.
std::expected<std::string, std::string> load_or_create_device_id(const platform::AppPaths& paths);

}  // namespace kelo::storage
