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

inline constexpr const char* maintenance_directory_name = "maintenance";

enum class MaintenanceError { file_system, invalid_request_number };

// The user id of a stored session record: its `id` when that is a JSON whole number from 1
// to 2^64-1. A missing id, zero, a negative number, a number with a fraction part or any
// other kind of value gives none.
std::optional<std::uint64_t> maintenance_user_id(const nlohmann::json& record);

// Updates the markers of `user_id` for a request on a hand-over path: before sending it
// (`answer` null) or after a 2xx answer (`answer` the parsed answer); `body` is the request
// body or null. The caller holds the trading lock. Stops at the first file-system failure.
std::expected<void, MaintenanceError> record_maintenance_state(const std::filesystem::path& app_data_dir,
                                                               std::uint64_t user_id, std::string_view path,
                                                               const nlohmann::json* body,
                                                               const nlohmann::json* answer);

}  // namespace kelo::storage
