// Start-up. Nothing is started before the page asks for it, except in a build with the offline
// simulation, whose service starts before the page loads; nothing runs at exit: the process
// ends as soon as the window is gone, without waiting for commands still running and without
// stopping a bridge or a simulation service that may have been started (each sees its input
// close and ends).
#include "core/startup/run.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/app_handle.h"
#include "core/page_message.h"
#include "core/startup/build_settings.h"
#include "core/startup/local_simulation.h"
#include "gateway/https_client.h"
#include "page/embedded_page.h"
#include "platform/shell.h"

namespace kelo::startup {
namespace {

constexpr const char* start_failed_message = "Kelo Windows 客户端启动失败";
constexpr const char* local_data_unavailable_message = "无法定位本地数据目录。";

[[noreturn]] void fail_start(const std::string& reason) {
    std::fprintf(stderr, "%s：%s\n", start_failed_message, reason.c_str());
    std::fflush(nullptr);
    std::quick_exit(EXIT_FAILURE);
}

// What the commands share for the life of the process. It is never destroyed: tasks that are
// still running when the window closes keep using it until the process is gone.
struct Process {
    explicit Process(std::unique_ptr<platform::AppPaths> system_paths) : paths(std::move(system_paths)) {}

    std::unique_ptr<platform::AppPaths> paths;
    core::ClientState state;
    core::ServiceSettings service = service_settings();
    core::TaskPool workers;
    core::TaskPool blocking;
    core::AppHandle app{*paths, state, service, workers, blocking};
    // The offline simulation's service, once started; the client speaks to it alone then.
    std::unique_ptr<LocalSimulation> simulation;
};

bool has_argument(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

void run(int argc, char** argv) {
    const ProductSettings& product = product_settings();
    const WindowSettings& window = main_window_settings();
    auto* process = new Process(platform::system_app_paths(std::string(product.application_id)));

    const auto local_data = process->paths->local_data_dir();
    if (!local_data) {
        fail_start(local_data_unavailable_message);
    }

    platform::ShellConfig config;
    config.application_name = product.product_name;
    config.application_id = product.application_id;
    config.program_name = product.package_name;
    config.version_major = product.version_major;
    config.version_minor = product.version_minor;
    config.version_micro = product.version_micro;
    config.window = {std::string(window.label), std::string(window.title), window.width, window.height,
                     window.min_width, window.min_height};
    config.icon_png = window_icon_png();
    config.scheme = "kelo";
    config.host = "app";
    config.entry_path = std::string(core::embedded_site().entry_path);
    config.serve = [](std::string_view path) {
        core::PageResponse page = core::serve_embedded(core::embedded_site(), path);
        return platform::ShellResponse{page.status, std::move(page.mime_type), std::move(page.body),
                                       std::move(page.content_security_policy)};
    };
    config.development_url = development_page_url();
    // A build with the offline simulation starts its service before the page first asks for
    // anything, in the one instance that shows the window; a second launch hands over before.
    if (local_simulation_built()) {
        config.prepare_page = [process]() -> std::expected<void, std::string> {
            auto started = start_local_simulation(*process->paths);
            if (!started) {
                return std::unexpected(started.error());
            }
            process->service = (*started)->settings();
            process->simulation = std::move(*started);
            return {};
        };
    }
    config.on_command = [process](std::string message, platform::ShellReply reply) {
        core::handle_page_message(process->app, message, std::move(reply));
    };
    // The first service request would otherwise also set up TLS (the library and the trust
    // store of some 140 roots, about 50 ms) while the sign-in view waits for it. Done on a
    // worker while the web process starts, it is ready in time; it touches no file and no
    // network. Started any earlier, it slowed the toolkit's own start-up on the main thread.
    config.on_window_shown = [process] {
        process->workers.post([process] { (void)gateway::HttpsClient::create(process->service); });
    };
    config.website_data_dir = *local_data / "webview";
    // The page is Chinese whatever the process's locale: its month and date fields and its
    // default formats follow the web view's language, not the page's own lang attribute.
    config.page_languages = {std::string(product.page_language)};
    config.automation = automation_allowed() && has_argument(argc, argv, "--automation");
    // A client driven by WebDriver runs as an instance of its own, so that tests can run clients
    // side by side on one session bus; --single-instance makes it take part like any other
    // launch, for the tests of the hand-over itself.
    config.single_instance = !config.automation || has_argument(argc, argv, "--single-instance");

    const auto outcome = platform::run_shell(config);
    if (!outcome) {
        fail_start(outcome.error());
    }
    std::fflush(nullptr);
    std::quick_exit(EXIT_SUCCESS);
}

}  // namespace kelo::startup
