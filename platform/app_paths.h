// The shell's path service: the three directories the client works in. Each question is
// answered afresh, so a change of the environment takes effect at the next use.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelo::platform {

class AppPaths {
public:
    virtual ~AppPaths() = default;
    // The directory that holds the client executable (the bridge is installed beside it).
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // The per-user roaming data directory joined with the application identifier.
    virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
    // The per-user local data directory joined with the application identifier.
    virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
};

// The operating system's folders for `application_id`. The resource directory is the running
// executable's directory unless `resource_dir_override` is given.
std::unique_ptr<AppPaths> system_app_paths(std::string application_id,
                                           std::optional<std::filesystem::path> resource_dir_override = {});

}  // namespace kelo::platform
