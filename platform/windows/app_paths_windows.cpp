// The path service on Windows: the roaming and the local application data known folders,
// each joined with the application identifier, and the directory of the running executable.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/app_paths.h"

namespace kelo::platform {
namespace {

// The folder's current location as the shell reports it. KF_FLAG_DONT_VERIFY: a folder that
// does not exist yet is still named (the store creates its directory on each use), and the
// shell does not try to create or repair it here.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    // A folder setting that does not name an absolute place (a damaged profile can hold one)
    // would put the client's files below whatever the current directory is; it counts as
    // no folder, as a relative XDG variable does on Linux.
    if (SUCCEEDED(result) && path != nullptr && std::filesystem::path(path).is_absolute()) {
        folder = std::filesystem::path(path);
    }
    // The shell allocates the text even when it fails; it is released either way.
    CoTaskMemFree(path);
    return folder;
}

std::optional<std::filesystem::path> executable_directory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A name that filled the buffer may have been cut short: ask again with more room.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        if (buffer.size() >= 32768) {
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
}

class WindowsAppPaths final : public AppPaths {
public:
    WindowsAppPaths(std::string application_id, std::optional<std::filesystem::path> resource_dir)
        : application_id_(std::move(application_id)), resource_dir_(std::move(resource_dir)) {}

    std::optional<std::filesystem::path> resource_dir() const override {
        return resource_dir_ ? resource_dir_ : executable_directory();
    }

    std::optional<std::filesystem::path> app_data_dir() const override {
        return joined(known_folder(FOLDERID_RoamingAppData));
    }

    std::optional<std::filesystem::path> local_data_dir() const override {
        return joined(known_folder(FOLDERID_LocalAppData));
    }

private:
    std::optional<std::filesystem::path> joined(std::optional<std::filesystem::path> folder) const {
        return folder ? std::optional(*folder / std::filesystem::path(application_id_)) : std::nullopt;
    }

    std::string application_id_;
    std::optional<std::filesystem::path> resource_dir_;
};

}  // namespace

std::unique_ptr<AppPaths> system_app_paths(std::string application_id,
                                           std::optional<std::filesystem::path> resource_dir_override) {
    return std::make_unique<WindowsAppPaths>(std::move(application_id), std::move(resource_dir_override));
}

}  // namespace kelo::platform
