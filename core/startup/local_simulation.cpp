// The service announces itself with one line, "listening on https://127.0.0.1:PORT/api/v2",
// once its certificates are in place and it accepts connections. A reader thread takes that
// line and then goes on draining the output, so that the service never blocks on a full pipe;
// the wait for the line is bounded, since a service that hangs before listening would
// otherwise hold the window blank for good.
#include "core/startup/local_simulation.h"

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/message_channel.h"
#include "platform/child_process.h"

namespace kelo::startup {
namespace {

namespace fs = std::filesystem;

// The longest first line taken; anything longer is not the announcement.
constexpr std::size_t announcement_limit = 256;

class StartedSimulation final : public LocalSimulation {
public:
    StartedSimulation(platform::StartedChild child, core::ServiceSettings settings)
        : child_(std::move(child)), settings_(std::move(settings)) {}
    const core::ServiceSettings& settings() const override { return settings_; }

private:
    platform::StartedChild child_;
    core::ServiceSettings settings_;
};

// Reads the first line and sends it (or nothing, at the end of the stream or past the limit),
// then reads on until the stream ends.
void read_announcement(std::shared_ptr<platform::PipeReader> output, core::ChannelSender<std::string> sender) {
    std::string line;
    std::array<std::uint8_t, 512> buffer{};
    bool sent = false;
    for (;;) {
        const auto count = output->read_some(buffer);
        if (!count || *count == 0) {
            break;
        }
        if (sent) {
            continue;
        }
        for (std::size_t i = 0; i < *count && !sent; ++i) {
            if (buffer[i] == '\n') {
                sender.send(std::move(line));
                sent = true;
            } else if (line.size() < announcement_limit) {
                line.push_back(static_cast<char>(buffer[i]));
            }
        }
    }
}

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (input.bad()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::expected<std::unique_ptr<LocalSimulation>, std::string> start_local_simulation(const platform::AppPaths& paths,
                                                                                   std::chrono::milliseconds limit) {
    const auto resources = paths.resource_dir();
    const auto local_data = paths.local_data_dir();
    if (!resources || !local_data) {
        return std::unexpected(std::string(local_service_missing_message));
    }
    const fs::path program = *resources / platform::executable_file_name(local_service_program);
    std::error_code error;
    if (!fs::is_regular_file(program, error)) {
        return std::unexpected(std::string(local_service_missing_message));
    }
    const fs::path state = *local_data / local_service_state_dir;
    fs::create_directories(state, error);
    if (error) {
        return std::unexpected(std::string(local_service_failed_message));
    }

    // The service needs nothing from the client's environment.
    auto started = platform::start_child({program,
                                          {"--port", "0", "--state-dir", state.string(), "--stop-at-input-end"},
                                          {},
                                          state});
    if (!started) {
        return std::unexpected(std::string(local_service_failed_message));
    }
    auto [sender, receiver] = core::make_channel<std::string>();
    std::shared_ptr<platform::PipeReader> output = std::move(started->output);
    std::thread(read_announcement, output, std::move(sender)).detach();

    std::optional<std::string> line;
    if (receiver.receive(limit, line) != core::ChannelReceiver<std::string>::Receive::item) {
        // Dropping the child closes its input: a service that is still starting ends by itself.
        return std::unexpected(std::string(local_service_failed_message));
    }
    static const std::regex announcement(R"(^listening on (https://127\.0\.0\.1:[1-9][0-9]{0,4}/api/v2)$)");
    std::smatch match;
    if (!std::regex_match(*line, match, announcement)) {
        return std::unexpected(std::string(local_service_failed_message));
    }
    // Read once the service listens: by then it has made or checked its certificates.
    const auto authority = read_text(state / "ca.pem");
    if (!authority || authority->empty()) {
        return std::unexpected(std::string(local_service_failed_message));
    }
    core::ServiceSettings settings{match[1].str(), *authority, true};
    return std::make_unique<StartedSimulation>(std::move(*started), std::move(settings));
}

}  // namespace kelo::startup
