// The trading hand-over markers: empty files in the maintenance directory telling, per user,
// whether strategies are running and which start requests have an unknown outcome.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelo::storage {

enum class MaintenanceError { file_system, invalid_request_number };

// The user id of a stored session record: its `id` when that is a JSON whole number from 1
// to 2^64-1.
std::optional<std::uint64_t> maintenance_user_id(const nlohmann::json& record);

std::expected<void, MaintenanceError> record_maintenance_state(const std::filesystem::path& app_data_dir,
                                                               std::uint64_t user_id, std::string_view path,
                                                               const nlohmann::json* body,
                                                               const nlohmann::json* answer);

}  // namespace kelo::storage
