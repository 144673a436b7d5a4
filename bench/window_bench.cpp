// What the window costs, against the least any WebKitGTK window of its size costs. In one run
// on one display, interleaved, N runs each of:
//   bare     bench/bare_window: one sandboxed web view with its own data manager and one
//            trivial page from a custom scheme; ready when it says the page has loaded;
//   sign-in  kelo-client in a fresh home against the local simulation service; ready when its
//            page asks the service for a challenge (the sign-in view is up);
//   shell    kelo-client with a stored session; ready when its page asks for the workspace
//            (the main shell's data is loaded).
// For each it prints the median time from exec to ready, the summed PSS of the process tree
// 1.5 s after ready, and the CPU time the tree uses over the following idle seconds, with the
// ratios to the bare window. Prints figures; asserts nothing.
//
// Usage: window_bench [RUNS (default 5)] [IDLE_SECONDS (default 10)]   (needs DISPLAY)
//
// It reads /proc to follow the process trees, so it is a Linux program through and through.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/processes.h"
#include "bench/support/service_account.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo::bench::Child;
using kelo::bench::Clock;
using kelo::bench::LineLog;
using kelo::bench::cpu_seconds_between;
using kelo::bench::end_children_on_signals;
using kelo::bench::home_environment;
using kelo::bench::process_tree;
using kelo::bench::spawn;
using kelo::bench::stop_tree;
using kelo::bench::tree_pss_mib;

constexpr auto ready_limit = 30s;
constexpr auto settle_before_memory = 1500ms;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU cores the tree keeps busy over `duration`: its CPU time then divided by the time.
double tree_idle_cores(pid_t root, std::chrono::milliseconds duration) {
    const auto before = process_tree(root);
    const auto start = Clock::now();
    std::this_thread::sleep_for(duration);
    const auto after = process_tree(root);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return cpu_seconds_between(before, after) / seconds;
}

// Waits until the child writes the line `expected` on the pipe `fd`; the time it was read.
std::optional<Clock::time_point> wait_for_output(int fd, const std::string& expected, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    std::string seen;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find(expected + "\n") != std::string::npos) return Clock::now();
    }
}

struct Sample {
    double ready_ms = 0;
    double pss_mib = 0;
    double idle_cores = 0;
};

struct Subject {
    std::string name;
    std::vector<Sample> samples;
    int failures = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<double> figures(const Subject& subject, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : subject.samples) values.push_back(sample.*field);
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    end_children_on_signals();
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "window_bench: DISPLAY is not set; run it under Xvfb (scripts/xvfb.sh)\n");
        return 2;
    }
    const fs::path bench_dir = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path build_dir = bench_dir.parent_path();
    const fs::path bare_program = bench_dir / "bare_window";
    const fs::path client_program = build_dir / "kelo-client";
    const fs::path service_program = build_dir / "simservice" / "kelo-simservice";
    for (const fs::path& program : {bare_program, client_program, service_program}) {
        if (!fs::exists(program)) {
            std::fprintf(stderr, "window_bench: %s is missing; build the dev preset\n", program.c_str());
            return 2;
        }
    }

    // The client is built for the service's fixed port, so the service listens there.
    auto service = spawn(service_program, {"--log-requests"}, {}, true);
    if (!service) {
        std::fprintf(stderr, "window_bench: the simulation service did not start\n");
        return 1;
    }
    LineLog service_log(service->output);
    if (!service_log.first_line().starts_with("listening on ")) {
        std::fprintf(stderr, "window_bench: the simulation service did not listen (is port 18443 taken?)\n");
        stop_tree(*service);
        return 1;
    }

    kelo::test::TempHome shell_home;
    if (const auto account = kelo::bench::ServiceAccount::sign_up(); !account) {
        std::fprintf(stderr, "window_bench: could not sign in through the gateway: %s\n", account.error().c_str());
        stop_tree(*service);
        return 1;
    }
    const fs::path scratch = shell_home.root() / "runs";

    const std::regex challenge_asked(R"(^GET /api/v2/auth/challenge$)");
    const std::regex workspace_asked(R"(^GET /api/v2/trading/workspace$)");

    Subject bare{"bare WebKitGTK window", {}, 0};
    Subject sign_in{"kelo-client, sign-in view", {}, 0};
    Subject shell{"kelo-client, main shell", {}, 0};

    const auto measure = [&](Subject& subject, const fs::path& program, const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             const std::regex* service_line) {
        service_log.forget();
        const auto started = Clock::now();
        auto child = spawn(program, arguments, environment, service_line == nullptr);
        if (!child) {
            ++subject.failures;
            return;
        }
        std::optional<Clock::time_point> ready;
        if (service_line != nullptr) {
            ready = service_log.wait_for(*service_line, started, ready_limit);
        } else {
            ready = wait_for_output(child->output, "loaded", ready_limit);
        }
        if (!ready) {
            ++subject.failures;
            stop_tree(*child);
            return;
        }
        Sample sample;
        sample.ready_ms = ms_between(started, *ready);
        std::this_thread::sleep_until(*ready + settle_before_memory);
        sample.pss_mib = tree_pss_mib(child->pid);
        sample.idle_cores = tree_idle_cores(child->pid, std::chrono::seconds(idle_seconds));
        subject.samples.push_back(sample);
        stop_tree(*child);
    };

    for (int run = 0; run < runs; ++run) {
        const fs::path bare_home = scratch / ("bare-" + std::to_string(run));
        const fs::path client_home = scratch / ("client-" + std::to_string(run));
        fs::create_directories(bare_home);
        fs::create_directories(client_home);
        measure(bare, bare_program, {(bare_home / "webview").string()}, home_environment(bare_home), nullptr);
        measure(sign_in, client_program, {}, home_environment(client_home), &challenge_asked);
        measure(shell, client_program, {}, shell_home.environment(), &workspace_asked);
    }
    stop_tree(*service);

    std::printf("window_bench: %d interleaved runs each, PSS %.1f s after ready, idle CPU over %d s\n", runs,
                std::chrono::duration<double>(settle_before_memory).count(), idle_seconds);
    const auto spread = [](const std::vector<double>& values) {
        if (values.empty()) return std::string("-");
        char text[64];
        std::snprintf(text, sizeof text, "%.0f-%.0f", *std::min_element(values.begin(), values.end()),
                      *std::max_element(values.begin(), values.end()));
        return std::string(text);
    };
    const double bare_ready = median(figures(bare, &Sample::ready_ms));
    const double bare_pss = median(figures(bare, &Sample::pss_mib));
    const double bare_idle = median(figures(bare, &Sample::idle_cores));
    for (const Subject* subject : {&bare, &sign_in, &shell}) {
        const double ready = median(figures(*subject, &Sample::ready_ms));
        const double pss = median(figures(*subject, &Sample::pss_mib));
        const double idle = median(figures(*subject, &Sample::idle_cores));
        const auto idle_values = figures(*subject, &Sample::idle_cores);
        std::printf("%-27s ready %6.0f ms (%s) | PSS %5.0f MiB (%s) | idle %.3f cores (%.3f-%.3f) | %d failed\n",
                    subject->name.c_str(), ready, spread(figures(*subject, &Sample::ready_ms)).c_str(), pss,
                    spread(figures(*subject, &Sample::pss_mib)).c_str(), idle,
                    idle_values.empty() ? 0.0 : *std::min_element(idle_values.begin(), idle_values.end()),
                    idle_values.empty() ? 0.0 : *std::max_element(idle_values.begin(), idle_values.end()),
                    subject->failures);
        if (subject != &bare && bare_ready > 0 && bare_pss > 0) {
            char idle_ratio[32] = "n/a, bare idles at 0";
            if (bare_idle > 0.0005) std::snprintf(idle_ratio, sizeof idle_ratio, "%.2f x", idle / bare_idle);
            std::printf("%-27s client/bare: ready %.2f x (target <= 1.10) | PSS %.2f x (target <= 1.10) | "
                        "idle %s (target <= 0.020 cores)\n",
                        "", ready / bare_ready, pss / bare_pss, idle_ratio);
        }
    }
    return 0;
}
