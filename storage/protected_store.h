// The protected file store: where the sealed files live, sealing and opening their bytes,
// and the plain file operations used on their paths. It keeps no state and caches nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_paths.h"
#include "platform/files.h"

namespace kelo::storage {

inline constexpr const char* store_unlocatable_message = "无法定位本机安全存储";
inline constexpr const char* store_uncreatable_message = "无法初始化本机安全存储";

// The store directory joined with `file_name`, after creating the directory with its parents.
std::expected<std::filesystem::path, std::string> store_file_path(const platform::AppPaths& paths,
                                                                  std::string_view file_name);

// The store's sealed files.
inline constexpr const char* device_file_name = "device.dpapi";
inline constexpr const char* session_file_name = "session.dpapi";

// Seal and open with the platform's sealing service; the blob is its bare output. Both fail
// only with "Windows 安全存储操作失败".
std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain);
// Seals bytes that are to be written to `file`, a file of the store: the store's sealed files
// as they are now (the one being replaced included) go to the sealing service with them, so
// that the new blob is sealed under the key that the store is bound to.
std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain,
                                                              const std::filesystem::path& file);
std::expected<std::vector<std::uint8_t>, std::string> unprotect(std::span<const std::uint8_t> blob);

// `missing` when the file does not exist, `other` for every other failure. The callers word
// the failures themselves.
using FileError = platform::FileError;
using CreateOutcome = platform::CreateOutcome;

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path);
// Create or truncate, write every byte, close.
bool replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Creates the file only if it does not exist yet; it appears complete or not at all.
CreateOutcome create_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::expected<void, FileError> remove_file(const std::filesystem::path& path);

}  // namespace kelo::storage
