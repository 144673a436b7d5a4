// The protected file store: where the sealed files live, sealing and opening their bytes,
// and the plain file operations used on their paths.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_paths.h"

namespace kelo::storage {

inline constexpr const char* store_unlocatable_message = "无法定位本机安全存储";
inline constexpr const char* store_uncreatable_message = "无法初始化本机安全存储";

// The store directory joined with `file_name`, after creating the directory with its parents.
std::expected<std::filesystem::path, std::string> store_file_path(const platform::AppPaths& paths,
                                                                  std::string_view file_name);

std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain);
std::expected<std::vector<std::uint8_t>, std::string> unprotect(std::span<const std::uint8_t> blob);

enum class FileError { missing, other };

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path);
// Create or truncate, write every byte, close.
bool replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::expected<void, FileError> remove_file(const std::filesystem::path& path);

}  // namespace kelo::storage
