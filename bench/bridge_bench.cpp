// Bridge health timings: the first call of a client (the bridge start included), a call on a
// running bridge, and as the floor the same request and answer sent directly over the
// bridge's pipes. Prints medians and the ratio of a running call to the floor.
//
// Usage: bridge_bench [BUILD_DIR]   (default: the parent of this program's directory)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/client_state.h"
#include "base/service_settings.h"
#include "base/task_pool.h"
#include "launcher/bridge_health.h"
#include "launcher/bridge_launcher.h"
#include "platform/app_paths.h"
#include "platform/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each of these samples needs a client of its own and includes a bridge start, so far fewer are
// taken than of calls on a running bridge.
constexpr int first_call_samples = 15;
constexpr int running_call_samples = 300;

// Resources resolve to the build directory, so the bridge found is the one built there, while both
// data directories lie under the temporary home. No lookup here comes back empty.
class BenchPaths : public kelo::platform::AppPaths {
public:
    BenchPaths(std::filesystem::path resources, std::filesystem::path local)
        : resources_(std::move(resources)), local_(std::move(local)) {}
    std::optional<std::filesystem::path> resource_dir() const override { return resources_; }
    std::optional<std::filesystem::path> app_data_dir() const override { return local_ / "data"; }
    std::optional<std::filesystem::path> local_data_dir() const override { return local_; }

private:
    std::filesystem::path resources_;
    std::filesystem::path local_;
};

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. The
// list must not be empty. With 15 samples it picks index 7, the true middle; with 300 it picks
// index 150, the upper of the two middle values, without averaging them.
double median_microseconds(std::vector<Clock::duration> samples) {
    std::sort(samples.begin(), samples.end());
    const auto middle = samples[samples.size() / 2];
    return std::chrono::duration<double, std::micro>(middle).count();
}

// The handle holds references to the four members above it and to the caller's paths, so it is
// declared last and the paths must outlive the client. A new client's state holds no bridge yet.
struct Client {
    explicit Client(const BenchPaths& paths) : handle{paths, state, service, workers, blocking} {}
    kelo::core::ClientState state;
    kelo::core::ServiceSettings service;
    kelo::core::TaskPool workers;
    kelo::core::TaskPool blocking;
    kelo::core::AppHandle handle;
};

bool timed_call(Client& client, std::vector<Clock::duration>& samples) {
    const auto start = Clock::now();
    const auto health = kelo::core::bridge_health(client.handle);
    // The clock stops before any error is printed. A failed call is recorded too, but callers give
    // up on false, so its time never reaches a median.
    samples.push_back(Clock::now() - start);
    if (!health) {
        std::fprintf(stderr, "bridge_health failed: %s\n", health.error().c_str());
    }
    return health.has_value();
}

// One request line and its answer line straight over the pipes.
bool direct_round_trip(kelo::platform::StartedChild& bridge, int number) {
    // The closing newline ends the request. The number only makes the id differ from one request
    // to the next; the answer's id is not compared with it.
    const std::string request =
        "{\"data\":{},\"id\":\"kelo-bench-" + std::to_string(number) + "\",\"op\":\"health\",\"v\":2}\n";
    if (!bridge.input->write_all(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()))) {
        return false;
    }
    std::uint8_t buffer[8192];
    for (;;) {
        const auto got = bridge.output->read_some(buffer);
        if (!got || *got == 0) {
            return false;
        }
        // An answer may arrive in several pieces, so reading goes on until a piece ends in a
        // newline. This relies on having one request outstanding at a time. The zero check above
        // also keeps this index inside the buffer.
        if (buffer[*got - 1] == '\n') {
            return true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path build_dir;
    if (argc > 1) {
        // The bridge started directly below runs in a directory of its own, where a relative
        // path would no longer lead to it.
        build_dir = std::filesystem::absolute(argv[1]);
    } else if (const auto own = kelo::platform::system_app_paths("com.kelo.client")->resource_dir()) {
        build_dir = own->parent_path();
    }
    // Declared ahead of the paths, clients and direct bridge that use directories under it, so it
    // is destroyed after them, on early returns as well.
    kelo::test::TempHome home;
    const BenchPaths paths(build_dir, home.local_data_dir("com.kelo.client"));
    if (!kelo::core::find_bridge_executable(paths)) {
        std::fprintf(stderr, "no bridge under %s\n", build_dir.c_str());
        return 1;
    }

    std::vector<Clock::duration> first_calls;
    for (int i = 0; i < first_call_samples; ++i) {
        // A fresh client each time round makes every sample pay for a bridge start. Its
        // destruction falls outside the timed stretch.
        Client client(paths);
        if (!timed_call(client, first_calls)) {
            return 1;
        }
    }

    std::vector<Clock::duration> running_calls;
    {
        Client client(paths);
        // The first call starts the bridge, so its time goes into a list that is never read.
        std::vector<Clock::duration> warm_up;
        if (!timed_call(client, warm_up)) {
            return 1;
        }
        for (int i = 0; i < running_call_samples; ++i) {
            if (!timed_call(client, running_calls)) {
                return 1;
            }
        }
    }

    std::vector<Clock::duration> direct_trips;
    {
        std::filesystem::create_directories(home.root() / "direct");
        std::vector<std::string> arguments(kelo::core::bridge_arguments.begin(), kelo::core::bridge_arguments.end());
        auto bridge = kelo::platform::start_child(
            {build_dir / "bridge" / kelo::platform::executable_file_name("Kelo-Bridge"), arguments, {}, home.root() / "direct"});
        // Request 0 is answered before timing begins, which keeps the bridge's start out of the
        // floor; the timed requests therefore count from 1.
        if (!bridge || !direct_round_trip(*bridge, 0)) {
            std::fprintf(stderr, "the bridge does not answer over its pipes\n");
            return 1;
        }
        for (int i = 1; i <= running_call_samples; ++i) {
            const auto start = Clock::now();
            if (!direct_round_trip(*bridge, i)) {
                std::fprintf(stderr, "the bridge stopped answering over its pipes\n");
                return 1;
            }
            direct_trips.push_back(Clock::now() - start);
        }
    }

    const double first = median_microseconds(first_calls);
    const double running = median_microseconds(running_calls);
    const double direct = median_microseconds(direct_trips);
    std::printf("bridge_health, first call (start included): %10.1f us median of %d\n", first, first_call_samples);
    std::printf("bridge_health, call on a running bridge:    %10.1f us median of %d\n", running, running_call_samples);
    std::printf("direct pipe round trip (floor):             %10.1f us median of %d\n", direct, running_call_samples);
    // These are ratios of medians: a running call of 150 us over a floor of 100 us prints as 1.50.
    std::printf("running call / floor: %.2f   first call / floor: %.1f\n", running / direct, first / direct);
    return 0;
}
