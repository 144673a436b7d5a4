// kelo-simservice: the local simulation service, for development and tests and as the offline
// simulation that an installed client starts for its user.
//   kelo-simservice [--port N] [--cert FILE] [--key FILE] [--state-dir DIR] [--stop-at-input-end]
//                   [--test-controls] [--log-requests]
// Prints "listening on https://127.0.0.1:PORT/api/v2" once it accepts connections and stops
// cleanly on SIGTERM or SIGINT, and with --stop-at-input-end also when its standard input
// closes. With --state-dir it serves the certificates it keeps in that directory, made there on
// first start, instead of the development certificates.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "simservice/https_server.h"
#include "simservice/input_watch.h"
#include "simservice/local_certificates.h"
#include "simservice/sim_service.h"
#include "simservice/stop_signal.h"
#include "simservice/test_controls.h"

namespace {

constexpr const char* usage =
    "usage: kelo-simservice [--port N (default 18443, 0 for any free port)] [--cert FILE] [--key FILE] "
    "[--state-dir DIR] [--stop-at-input-end] [--test-controls] [--log-requests]\n";

int fail(const std::string& text) {
    std::cerr << "kelo-simservice: " << text << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kelo::sim::ServerOptions options;
    const std::string certs = std::string(KELO_SOURCE_DIR) + "/build/dev-certs/";
    options.certificate = certs + "server.pem";
    options.private_key = certs + "server-key.pem";
    bool test_controls = false;
    bool stop_at_input_end = false;
    std::string state_dir;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--test-controls") {
            test_controls = true;
        } else if (arg == "--stop-at-input-end") {
            stop_at_input_end = true;
        } else if (arg == "--state-dir" && has_value) {
            state_dir = argv[++i];
        } else if (arg == "--log-requests") {
            options.log_requests = true;
        } else if (arg == "--port" && has_value) {
            const std::string_view value = argv[++i];
            int port = -1;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535)
                return fail("--port needs a number from 0 to 65535");
            options.port = port;
        } else if (arg == "--cert" && has_value) {
            options.certificate = argv[++i];
        } else if (arg == "--key" && has_value) {
            options.private_key = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        } else {
            std::cerr << usage;
            return 2;
        }
    }

    if (!state_dir.empty()) {
        const auto local = kelo::sim::ensure_local_certificates(state_dir);
        if (!local) return fail(local.error());
        options.certificate = local->certificate;
        options.private_key = local->private_key;
    }

    // Before any thread starts, so that every thread inherits the blocked signals.
    kelo::sim::block_stop_signals();
    if (stop_at_input_end) kelo::sim::stop_when_input_ends();

    kelo::sim::SimClock clock;
    kelo::sim::SimService service(clock);
    kelo::sim::TestControls controls(service);
    kelo::sim::HttpsServer server(service, test_controls ? &controls : nullptr);
    const auto port = server.start(options);
    if (!port) {
        std::string hint;
        if (port.error().find("not found") != std::string::npos)
            hint = " (make the development certificates with scripts/dev-certs.sh build/dev-certs)";
        return fail(port.error() + hint);
    }
    std::cout << "listening on https://127.0.0.1:" << *port << "/api/v2" << std::endl;

    kelo::sim::wait_for_stop_signal();
    server.stop();
    return 0;
}
