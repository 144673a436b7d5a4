// The bridge is looked up afresh on every check, so a broken installation is reported even
// while a bridge started earlier still runs; that bridge is left alone.
#include "launcher/bridge_launcher.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/bridge_output_reader.h"
#include "platform/child_process.h"

namespace kelo::core {
namespace {

// Links are followed; a path whose metadata cannot be read does not count.
bool is_installed_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::status(path, error));
}

bool make_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return false;
    }
    return std::filesystem::is_directory(std::filesystem::status(path, error));
}

std::vector<std::pair<std::string, std::string>> bridge_environment() {
    std::vector<std::pair<std::string, std::string>> environment;
    for (const char* name : bridge_environment_names) {
        if (auto value = platform::environment_variable(name)) {
            environment.emplace_back(name, std::move(*value));
        }
    }
    return environment;
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_bridge_executable(const platform::AppPaths& paths) {
    const std::optional<std::filesystem::path> resources = paths.resource_dir();
    if (!resources) {
        return std::unexpected(std::string(resource_dir_unknown_message));
    }
    const std::filesystem::path bridge_dir = *resources / "bridge";
    std::filesystem::path executable = bridge_dir / platform::executable_file_name("Kelo-Bridge");
    if (!is_installed_file(executable)) {
        return std::unexpected(std::string(bridge_missing_message));
    }
    if (!is_installed_file(bridge_dir / "base_library.zip") && !is_installed_file(bridge_dir / "_internal" / "base_library.zip")) {
        return std::unexpected(std::string(bridge_incomplete_message));
    }
    return executable;
}

std::expected<BridgeProcess, std::string> launch_bridge(const platform::AppPaths& paths,
                                                        const std::filesystem::path& executable) {
    const std::optional<std::filesystem::path> local = paths.local_data_dir();
    if (!local) {
        return std::unexpected(std::string(local_data_dir_unknown_message));
    }
    const std::filesystem::path working_directory = *local / "diagnostics";
    for (const char* name : {"kelo-bridge", "kelo-ea"}) {
        if (!make_directories(working_directory / name)) {
            return std::unexpected(std::string(bridge_dirs_failed_message));
        }
    }

    // The bridge starts in its own working directory, where a relative path would no longer
    // lead to it.
    std::error_code error;
    std::filesystem::path program = std::filesystem::absolute(executable, error);
    if (error) {
        return std::unexpected(std::string(bridge_start_failed_message));
    }

    platform::ChildSpec spec;
    spec.program = std::move(program);
    spec.arguments.assign(bridge_arguments.begin(), bridge_arguments.end());
    spec.environment = bridge_environment();
    spec.working_directory = working_directory;

    auto started = platform::start_child(spec);
    if (!started) {
        return std::unexpected(std::string(bridge_start_failed_message));
    }
    if (!started->input) {
        return std::unexpected(std::string(bridge_input_missing_message));
    }
    if (!started->output) {
        return std::unexpected(std::string(bridge_output_missing_message));
    }

    auto [sender, receiver] = make_channel<BridgeMessage>();
    // The thread owns the output pipe and the sending end; both close when it stops. If it
    // cannot be started, std::thread throws while the caller holds the bridge lock, and the
    // lock becomes unusable as an interrupted check requires.
    std::thread(
        [output = std::move(started->output), sender = std::move(sender)]() mutable {
            read_bridge_output(*output, sender);
        })
        .detach();

    return BridgeProcess{std::move(started->process), std::move(started->input), std::move(receiver)};
}

std::expected<BridgeSlot::Guard, std::string> take_running_bridge(const AppHandle& app) {
    auto executable = find_bridge_executable(app.paths);
    if (!executable) {
        return std::unexpected(std::move(executable.error()));
    }
    std::optional<BridgeSlot::Guard> guard = app.state.bridge.lock();
    if (!guard) {
        return std::unexpected(std::string(bridge_state_unusable_message));
    }
    std::optional<BridgeProcess>& slot = **guard;
    if (!slot) {
        auto launched = launch_bridge(app.paths, *executable);
        if (!launched) {
            return std::unexpected(std::move(launched.error()));
        }
        slot.emplace(std::move(*launched));
    }
    switch (slot->process->poll()) {
    case platform::ChildProcess::State::unknown:
        return std::unexpected(std::string(bridge_state_query_failed_message));
    case platform::ChildProcess::State::ended:
        // Dropping the bridge closes its input pipe and the receiving end, so the reader
        // thread stops at its next send.
        slot.reset();
        return std::unexpected(std::string(bridge_exited_message));
    case platform::ChildProcess::State::running:
        break;
    }
    return std::move(*guard);
}

}  // namespace kelo::core
