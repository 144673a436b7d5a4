// The bridge's runtime archive, base_library.zip: a zip file of the bridge's resources,
// installed in _internal/ beside the bridge (or directly beside it). The bridge reads its
// manifest at start and refuses to run from an installation whose archive does not match it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo::bridge {

inline constexpr const char* archive_missing_message = "桥接运行库缺失";
inline constexpr const char* archive_damaged_message = "桥接运行库已损坏";

// The archive of `bridge_dir`: base_library.zip, else _internal/base_library.zip, the order
// in which the client looks for it.
std::expected<std::filesystem::path, std::string> find_runtime_archive(const std::filesystem::path& bridge_dir);

// The bytes of the entry `name` of the zip archive `archive`, stored or deflated, with its
// CRC-32 checked.
std::expected<std::vector<unsigned char>, std::string> read_archive_entry(std::string_view archive,
                                                                           std::string_view name);

// The archive's manifest.json, a JSON object.
std::expected<nlohmann::json, std::string> read_runtime_manifest(const std::filesystem::path& archive_path);

}  // namespace kelo::bridge
