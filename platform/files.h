// Whole-file operations for the small files the client keeps: read everything, replace in
// place, create a file that must not exist yet, create an empty file flushed to the disk, and
// delete. None of them reports a system detail; a missing file is always told apart.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace kelo::platform {

enum class FileError { missing, other };

// The whole content of a regular file. Anything that is not a regular file (a directory, a
// device, a pipe) counts as unreadable, so a read never blocks or returns foreign data.
std::expected<std::vector<std::uint8_t>, FileError> read_whole_file(const std::filesystem::path& path);

// Opens with create-or-truncate, writes every byte (retrying interrupted writes) and closes.
// No temporary file and no flush: the file is replaced in place.
bool replace_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

enum class CreateOutcome { created, already_exists, failed };

// Creates `path` holding `bytes` only if no file of that name exists. The content appears
// complete or not at all: a concurrent reader never sees the file half written, and of
// several racing creators (threads or processes) exactly one succeeds.
CreateOutcome create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Creates or truncates `path` to an empty file and flushes it to the disk before closing.
bool create_empty_file_flushed(const std::filesystem::path& path);

// Deletes a file (never a directory).
std::expected<void, FileError> delete_file(const std::filesystem::path& path);

}  // namespace kelo::platform
