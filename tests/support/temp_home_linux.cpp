// The temporary home on Linux: HOME, the XDG variables and the session bus address of this
// process point into it.
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/environment.h"

namespace kelo::test {
namespace {

// Saves, redirects and restores the process's home, XDG and session bus variables. Saving has to
// come before `activate`, or the restore would bring back the temporary values. `activate` applies
// the same list that `environment` gives out for child processes.
constexpr const char* variables[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                     "DBUS_SESSION_BUS_ADDRESS"};

}  // namespace

void TempHome::save_user_folders() {
    for (const char* name : variables) {
        const char* value = std::getenv(name);
        // The text is copied because the pointer from `getenv` may go stale once the variable is
        // changed.
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
}

void TempHome::restore_user_folders() {
    for (const auto& [name, value] : saved_) {
        // An empty string counts as a value and is set again; only a variable that was absent is
        // removed.
        if (value) {
            platform::set_environment_variable(name, *value);
        } else {
            platform::unset_environment_variable(name);
        }
    }
}

std::vector<std::pair<std::string, std::string>> TempHome::environment() const {
    return {{"HOME", root_.string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_STATE_HOME", state_home().string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"DBUS_SESSION_BUS_ADDRESS", unreachable_bus()}};
}

void TempHome::activate() const {
    for (const auto& [name, value] : environment()) {
        if (!platform::set_environment_variable(name, value)) {
            throw std::runtime_error("cannot set " + name);
        }
    }
}

}  // namespace kelo::test
