// The path service on Linux: the XDG data directory stands for the roaming folder and the
// XDG state directory for the local folder, each joined with the application identifier.
#include <cstdlib>
#include <limits.h>
#include <unistd.h>

#include "platform/app_paths.h"

namespace kelo::platform {
namespace {

// Answers the path questions from the environment and /proc, keeping only the identifier and the
// optional override between calls. Both data directories go through xdg_directory, which prefers
// an absolute path in the variable, falls back to a subdirectory of an absolute HOME, and
// otherwise yields empty, which the callers pass on. With HOME=/home/u, no XDG_DATA_HOME and the
// identifier "app", the data directory is /home/u/.local/share/app. Directories are only named
// here, not created or checked for existence.
std::optional<std::filesystem::path> xdg_directory(const char* variable, const char* home_relative) {
    // The XDG rules ignore a relative path in the variable.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / home_relative;
}

std::optional<std::filesystem::path> executable_directory() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long target without an error and writes no terminator. A result that fills
    // the buffer may therefore be incomplete and is refused, and the string below is built from
    // the explicit length.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length))).parent_path();
}

class LinuxAppPaths final : public AppPaths {
public:
    LinuxAppPaths(std::string application_id, std::optional<std::filesystem::path> resource_dir)
        : application_id_(std::move(application_id)), resource_dir_(std::move(resource_dir)) {}

    std::optional<std::filesystem::path> resource_dir() const override {
        // An override is returned exactly as given, even when relative; /proc is read only without
        // one.
        return resource_dir_ ? resource_dir_ : executable_directory();
    }

    std::optional<std::filesystem::path> app_data_dir() const override {
        auto base = xdg_directory("XDG_DATA_HOME", ".local/share");
        // Joining with an absolute right side discards the base, so the identifier must not begin
        // with a slash.
        return base ? std::optional(*base / application_id_) : std::nullopt;
    }

    std::optional<std::filesystem::path> local_data_dir() const override {
        auto base = xdg_directory("XDG_STATE_HOME", ".local/state");
        return base ? std::optional(*base / application_id_) : std::nullopt;
    }

private:
    std::string application_id_;
    std::optional<std::filesystem::path> resource_dir_;
};

}  // namespace

std::unique_ptr<AppPaths> system_app_paths(std::string application_id,
                                           std::optional<std::filesystem::path> resource_dir_override) {
    return std::make_unique<LinuxAppPaths>(std::move(application_id), std::move(resource_dir_override));
}

}  // namespace kelo::platform
