// The protected file store: store paths under the application data directory, sealing
// through the platform service, and the file operations on those paths.
#include "storage/protected_store.h"

#include <system_error>

#include "platform/seal.h"

namespace kelo::storage {

std::expected<std::filesystem::path, std::string> store_file_path(const platform::AppPaths& paths,
                                                                  std::string_view file_name) {
    const auto directory = paths.app_data_dir();
    if (!directory) {
        return std::unexpected(std::string(store_unlocatable_message));
    }
    // An existing directory is success; anything else in its place is a failure.
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    if (error || !std::filesystem::is_directory(*directory, error)) {
        return std::unexpected(std::string(store_uncreatable_message));
    }
    return *directory / file_name;
}

std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain) {
    return platform::seal(plain);
}

std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain,
                                                              const std::filesystem::path& file) {
    // A file that cannot be read says nothing about the store's key and is left out.
    std::vector<std::vector<std::uint8_t>> companions;
    for (const char* name : {device_file_name, session_file_name}) {
        if (auto blob = read_file(file.parent_path() / name)) {
            companions.push_back(std::move(*blob));
        }
    }
    return platform::seal(plain, companions);
}

std::expected<std::vector<std::uint8_t>, std::string> unprotect(std::span<const std::uint8_t> blob) {
    return platform::unseal(blob);
}

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path) {
    return platform::read_whole_file(path);
}

bool replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return platform::replace_whole_file(path, bytes);
}

CreateOutcome create_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return platform::create_new_file(path, bytes);
}

std::expected<void, FileError> remove_file(const std::filesystem::path& path) {
    return platform::delete_file(path);
}

}  // namespace kelo::storage
