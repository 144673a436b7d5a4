// The system's process random number generator.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace kelo::platform {

inline constexpr const char* random_unavailable_message = "系统随机数不可用";

// Sixteen bytes drawn in one call; fails only when the system generator is unavailable.
std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes();

}  // namespace kelo::platform
