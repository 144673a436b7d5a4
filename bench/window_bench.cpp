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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/client_state.h"
#include "core/startup/build_settings.h"
#include "base/task_pool.h"
#include "gateway/api_request.h"
#include "platform/app_paths.h"
#include "storage/device_identity.h"
#include "storage/session_store.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto ready_limit = 30s;
constexpr auto settle_before_memory = 1500ms;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The process groups of the children that are running, so that an interrupted benchmark
// ends them too: the simulation service would otherwise keep the client's fixed port. Read by
// the signal handler, hence lock-free atomics in a fixed table.
std::atomic<pid_t> running_groups[8];

void remember_group(pid_t group) {
    for (auto& slot : running_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void forget_group(pid_t group) {
    for (auto& slot : running_groups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

extern "C" void end_children_and_exit(int signal) {
    for (auto& slot : running_groups) {
        if (const pid_t group = slot.load(); group > 0) kill(-group, SIGKILL);
    }
    _exit(128 + signal);
}

// A child started with this environment plus `overrides`, standard input and error on the
// null device, standard output on a pipe when `capture` is set, in a process group of its own.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

std::optional<Child> spawn(const fs::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& overrides, bool capture) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : variables) env_text.push_back(name + "=" + value);
    std::vector<char*> env_list;
    for (auto& text : env_text) env_list.push_back(text.data());
    env_list.push_back(nullptr);

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv_list;
    for (auto& text : argv_text) argv_list.push_back(text.data());
    argv_list.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    if (capture && pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    Child child;
    const int failed = posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv_list.data(), env_list.data());
    if (failed == 0) remember_group(child.pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (capture) {
        close(pipe_ends[1]);
        child.output = pipe_ends[0];
    }
    if (failed != 0) {
        if (capture) close(child.output);
        return std::nullopt;
    }
    return child;
}

struct ProcStat {
    pid_t parent = 0;
    long long cpu_ticks = 0;
    long long start_ticks = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // Fields from 3 (state) on: ppid is 4, utime 14, stime 15, starttime 22.
    if (values.size() < 20) return std::nullopt;
    ProcStat stat;
    stat.parent = static_cast<pid_t>(std::stol(values[1]));
    stat.cpu_ticks = std::stoll(values[11]) + std::stoll(values[12]);
    stat.start_ticks = std::stoll(values[19]);
    return stat;
}

// Every living process of the tree under `root`, the root included, with its figures.
std::map<pid_t, ProcStat> process_tree(pid_t root) {
    std::map<pid_t, ProcStat> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (auto stat = read_stat(pid)) all[pid] = *stat;
    }
    std::map<pid_t, ProcStat> tree;
    if (!all.contains(root)) return tree;
    std::deque<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t pid = queue.front();
        queue.pop_front();
        tree[pid] = all[pid];
        for (const auto& [other, stat] : all) {
            if (stat.parent == pid && !tree.contains(other)) queue.push_back(other);
        }
    }
    return tree;
}

// The summed proportional set size of the tree, in MiB.
double tree_pss_mib(pid_t root) {
    long long kib = 0;
    for (const auto& [pid, stat] : process_tree(root)) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with("Pss:")) {
                kib += std::stoll(line.substr(4));
                break;
            }
        }
    }
    return static_cast<double>(kib) / 1024.0;
}

// CPU cores the tree keeps busy over `duration`: its CPU time then divided by the time.
double tree_idle_cores(pid_t root, std::chrono::milliseconds duration) {
    const auto before = process_tree(root);
    const auto start = Clock::now();
    std::this_thread::sleep_for(duration);
    const auto after = process_tree(root);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long long ticks = 0;
    for (const auto& [pid, stat] : after) {
        const auto earlier = before.find(pid);
        const bool same = earlier != before.end() && earlier->second.start_ticks == stat.start_ticks;
        ticks += stat.cpu_ticks - (same ? earlier->second.cpu_ticks : 0);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// Ends the tree: the root and its group asked first, whatever is left of the tree then killed.
void stop_tree(const Child& child) {
    auto tree = process_tree(child.pid);
    kill(-child.pid, SIGTERM);
    kill(child.pid, SIGTERM);
    const auto deadline = Clock::now() + 3s;
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (waitpid(child.pid, &status, WNOHANG) == 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    }
    forget_group(child.pid);
    // The web processes see their parent go and end; wait a moment, then make sure.
    for (int i = 0; i < 50; ++i) {
        bool any = false;
        for (const auto& [pid, stat] : tree) {
            if (pid == child.pid) continue;
            if (auto now = read_stat(pid); now && now->start_ticks == stat.start_ticks) any = true;
        }
        if (!any) break;
        std::this_thread::sleep_for(20ms);
    }
    for (const auto& [pid, stat] : tree) {
        if (auto now = read_stat(pid); pid != child.pid && now && now->start_ticks == stat.start_ticks) kill(pid, SIGKILL);
    }
    if (child.output >= 0) close(child.output);
}

// Lines a child writes, each with the time it was read, collected on a thread of its own.
class LineLog {
public:
    explicit LineLog(int fd) : fd_(fd), reader_([this] { read(); }) {}
    ~LineLog() { reader_.join(); }

    // Waits until a line matching `pattern` has been read at or after `since`; its time.
    std::optional<Clock::time_point> wait_for(const std::regex& pattern, Clock::time_point since,
                                              Clock::duration limit) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [at, line] : lines_) {
                if (at >= since && std::regex_search(line, pattern)) {
                    found = at;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

    std::string first_line() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return !lines_.empty() || ended_; });
        return lines_.empty() ? std::string() : lines_.front().second;
    }

    void forget() {
        const std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    void read() {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            const auto at = Clock::now();
            partial.append(buffer, static_cast<std::size_t>(got));
            const std::lock_guard lock(mutex_);
            for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
                lines_.emplace_back(at, partial.substr(0, end));
                partial.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        const std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
    bool ended_ = false;
    std::thread reader_;
};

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

std::vector<std::pair<std::string, std::string>> home_environment(const fs::path& home) {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()}};
}

std::int64_t solve(const std::string& question) {
    static const std::regex pattern(R"(^(-?\d+) (\+|-|×) (-?\d+) = \?$)");
    std::smatch match;
    if (!std::regex_match(question, match, pattern)) return 0;
    const std::int64_t a = std::stoll(match[1]), b = std::stoll(match[3]);
    return match[2] == "+" ? a + b : match[2] == "-" ? a - b : a * b;
}

std::string random_uuid() {
    std::ifstream file("/proc/sys/kernel/random/uuid");
    std::string text;
    std::getline(file, text);
    return text;
}

// Registers a fresh account through the real gateway in the current home and stores its
// session there, as the client itself would.
bool sign_in_home() {
    const auto paths = kelo::platform::system_app_paths(std::string(kelo::startup::product_settings().application_id));
    kelo::core::ClientState state;
    kelo::core::TaskPool workers;
    kelo::core::TaskPool blocking;
    const kelo::core::ServiceSettings service = kelo::startup::service_settings();
    const kelo::core::AppHandle app{*paths, state, service, workers, blocking};
    const auto device = kelo::storage::load_or_create_device_id(*paths);
    const auto challenge = kelo::gateway::api_request(app, "/auth/challenge", "GET", std::nullopt);
    if (!device || !challenge || !challenge->contains("question")) return false;
    const nlohmann::json body{{"requestId", random_uuid()},
                              {"username", "bench_" + random_uuid().substr(0, 8)},
                              {"password", "bench-password-1"},
                              {"challengeId", (*challenge)["challengeId"]},
                              {"answer", std::to_string(solve((*challenge)["question"].get<std::string>()))},
                              {"deviceId", *device},
                              {"deviceName", "Linux 客户端"}};
    const auto view = kelo::gateway::api_request(app, "/auth/register", "POST", body);
    return view && kelo::storage::session_save(*paths, state, *view).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, end_children_and_exit);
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
    if (!sign_in_home()) {
        std::fprintf(stderr, "window_bench: could not sign in through the gateway\n");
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
