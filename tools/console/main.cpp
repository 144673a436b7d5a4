// kelo-console [--resource-dir DIR]: the developer console. Runs the page's commands from JSON
// lines on standard input with the client's own state, directories and service settings;
// synchronous commands run here in input order, asynchronous ones concurrently. At the end of
// the input it waits for every command and exits 0.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "core/startup/build_settings.h"
#include "platform/standard_streams.h"
#include "tools/console/console.h"

int main(int argc, char** argv) {
    // Answer lines end in "\n" alone, on Windows too.
    kelo::platform::use_binary_standard_streams();
    std::optional<std::filesystem::path> resource_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--resource-dir" && i + 1 < argc) {
            resource_dir = std::filesystem::path(argv[++i]);
        } else {
            std::fputs("usage: kelo-console [--resource-dir DIR]\n", stderr);
            return 2;
        }
    }

    const auto paths = kelo::platform::system_app_paths(
        std::string(kelo::startup::product_settings().application_id), resource_dir);
    kelo::core::ClientState state;
    const kelo::core::ServiceSettings service = kelo::startup::service_settings();
    kelo::core::TaskPool workers;
    kelo::core::TaskPool blocking;
    const kelo::core::AppHandle app{*paths, state, service, workers, blocking};

    std::mutex output;
    const kelo::tools::AnswerWriter write = [&output](const std::string& line) {
        std::lock_guard<std::mutex> hold(output);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        kelo::tools::handle_console_line(app, line, write);
    }
    // A bridge check is posted to the workers and waits on the blocking pool inside its task,
    // so once the workers are idle the blocking pool is too.
    workers.wait_idle();
    blocking.wait_idle();
    return 0;
}
