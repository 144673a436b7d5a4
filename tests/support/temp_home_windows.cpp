// The temporary home on Windows: the current user's roaming and local application data
// folders are pointed into it through the user's shell folder settings in the registry,
// which the known-folder lookup reads on every call, in this process and in its children.
// Windows offers no per-process way to move a known folder, so only one home can be current
// in a Wine prefix at a time: the Windows tests that use one run one after another.
#include "tests/support/temp_home.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace kelo::test {
namespace {

constexpr const char* shell_folders_key =
    R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders)";

// The home whose folders the registry names now; empty for the user's own folders.
const TempHome* current_home = nullptr;

std::string variable(const char* name) {
    const auto value = platform::environment_variable(name);
    if (!value || value->empty()) {
        throw std::runtime_error(std::string("no ") + name + " for a temporary home");
    }
    return *value;
}

// A registry file value: "text" with backslashes and quotes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

// A registry file value of the expandable kind: in a REGEDIT4 file, its bytes in hexadecimal
// and a closing NUL (the texts written here are ASCII).
std::string expandable(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "hex(2):";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += {digits[byte >> 4], digits[byte & 0x0f], ','};
    }
    return out + "00";
}

// Imports `values` ("name"=value lines) into the shell folder key with reg.exe and waits until
// it has finished; true when it succeeded.
bool run_import(const std::filesystem::path& file, const std::filesystem::path& scratch_dir) {
    const std::string system_root = variable("SystemRoot");
    auto started = platform::start_child({.program = std::filesystem::path(system_root) / "system32" / "reg.exe",
                                          .arguments = {"import", file.string()},
                                          .environment = {{"SystemRoot", system_root}, {"WINDIR", system_root}},
                                          .working_directory = scratch_dir});
    if (!started) {
        return false;
    }
    started->input.reset();
    std::uint8_t buffer[512];
    while (const auto got = started->output->read_some(buffer)) {
        if (*got == 0) {
            break;
        }
    }
    while (started->process->poll() == platform::ChildProcess::State::running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return started->process->exit_status() == 0;
}

bool import_shell_folders(const std::filesystem::path& scratch_dir, const std::string& values) {
    const auto file = scratch_dir / "kelo-shell-folders.reg";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "REGEDIT4\r\n\r\n[" << shell_folders_key << "]\r\n" << values;
        if (!out.good()) {
            return false;
        }
    }
    // Starting a program under Wine now and then fails on a loaded machine; a few tries
    // keep that from failing an unrelated test.
    bool imported = false;
    for (int attempt = 0; attempt < 3 && !imported; ++attempt) {
        imported = run_import(file, scratch_dir);
        if (!imported) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return imported;
}

}  // namespace

void TempHome::save_user_folders() { previous_ = current_home; }

void TempHome::restore_user_folders() {
    if (current_home != this) {
        return;
    }
    // This runs in a destructor, so a failure is reported to the test instead of thrown.
    try {
        if (previous_ != nullptr) {
            previous_->activate();
            return;
        }
        // The values a fresh profile has.
        if (!import_shell_folders(root_, "\"AppData\"=" + expandable(R"(%USERPROFILE%\AppData\Roaming)") + "\r\n" +
                                             "\"Local AppData\"=" + expandable(R"(%USERPROFILE%\AppData\Local)") +
                                             "\r\n")) {
            ADD_FAILURE() << "cannot point the user's folders back at the profile";
        }
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    current_home = nullptr;
}

std::vector<std::pair<std::string, std::string>> TempHome::environment() const {
    // The children find the folders through the registry; these are what any Windows
    // program needs to start.
    const std::string system_root = variable("SystemRoot");
    return {{"SystemRoot", system_root}, {"WINDIR", system_root}, {"TEMP", variable("TEMP")}, {"TMP", variable("TMP")}};
}

void TempHome::activate() const {
    std::filesystem::create_directories(root_);
    if (!import_shell_folders(root_, "\"AppData\"=" + quoted(data_home().string()) + "\r\n" +
                                         "\"Local AppData\"=" + quoted(state_home().string()) + "\r\n")) {
        throw std::runtime_error("cannot point the user's folders at a temporary home");
    }
    current_home = this;
}

}  // namespace kelo::test
