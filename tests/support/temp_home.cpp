// The temporary home: a uniquely named folder under the system's temporary directory.
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/environment.h"
#include "platform/random.h"

namespace kelo::test {
namespace {

// Makes a private home folder and redirects five environment variables into it for the lifetime of
// a `TempHome`. The constructor creates the folder, saves the old values and then calls
// `activate`; the destructor restores those values and deletes the folder. The environment belongs
// to the whole process, so the home activated last is the one in force.
constexpr const char* variables[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                     "DBUS_SESSION_BUS_ADDRESS"};

// Uses eight of the sixteen random bytes, two digits each, for sixteen characters; the byte 0xa7
// becomes "a7".
std::string random_suffix() {
    const auto bytes = platform::random_16_bytes();
    if (!bytes) {
        throw std::runtime_error("no random bytes for a temporary home");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text.push_back(digits[(*bytes)[i] >> 4]);
        text.push_back(digits[(*bytes)[i] & 0x0f]);
    }
    return text;
}

}  // namespace

TempHome::TempHome() {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) {
        throw std::runtime_error("no temporary directory");
    }
    // create_directory reports false for a name that already exists, so a name is never shared.
    for (int attempt = 0; attempt < 8 && root_.empty(); ++attempt) {
        const auto candidate = base / ("kelo-home-" + random_suffix());
        if (std::filesystem::create_directory(candidate, error)) {
            root_ = candidate;
        }
    }
    if (root_.empty()) {
        throw std::runtime_error("cannot create a temporary home");
    }
    // Must come before `activate`, which overwrites these values. An unset variable is kept as
    // `nullopt`, so it is later unset again instead of being left empty.
    for (const char* name : variables) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    activate();
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            platform::set_environment_variable(name, *value);
        } else {
            platform::unset_environment_variable(name);
        }
    }
    // The overload taking an error code reports a failed removal without throwing, since an
    // exception leaving a destructor would end the process.
    std::error_code error;
    std::filesystem::remove_all(root_, error);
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
