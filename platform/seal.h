// Sealing bytes to the current user of this machine (the Data Protection API on Windows, a
// key in the desktop keyring on Linux).
// A sealed blob is the bare output of the sealing service, with nothing added around it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kelo::platform {

inline constexpr const char* seal_failed_message = "Windows 安全存储操作失败";

std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain);
std::expected<std::vector<std::uint8_t>, std::string> unseal(std::span<const std::uint8_t> sealed);

}  // namespace kelo::platform
