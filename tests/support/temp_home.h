// A fresh folder that stands in for the user's home while a test runs: HOME and the XDG
// data, state and config variables point into it, so every per-user file the client makes
// (the store, the maintenance markers, the sealing key, the bridge folders) lands there.
// The session bus address points at nothing inside it, so no test reaches the desktop
// keyring of the user who runs the tests: sealing falls back to this home's key file unless
// a test names a bus of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::test {

class TempHome {
public:
    // Creates the folder and points the variables at it. Throws std::runtime_error when the
    // folder cannot be made, which ends the test that made it.
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    // Puts the variables back as they were and removes the folder with everything in it.
    ~TempHome();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path state_home() const { return root_ / "state"; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    // A session bus address where nothing listens.
    std::string unreachable_bus() const { return "unix:path=" + (root_ / "no-session-bus").string(); }

    // The application data and local data directories for `application_id`.
    std::filesystem::path app_data_dir(const std::string& application_id) const {
        return data_home() / application_id;
    }
    std::filesystem::path local_data_dir(const std::string& application_id) const {
        return state_home() / application_id;
    }

    // The variables pointing into this home, for a child started with an exact environment.
    std::vector<std::pair<std::string, std::string>> environment() const;

    // Makes this home current again (after another TempHome took over the variables).
    void activate() const;

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kelo::test
