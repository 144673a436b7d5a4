// What a working desk costs over time, measured as users run the client: no --automation (a
// window driven by WebDriver keeps compositing on the software GL driver and costs many times
// more). The client starts on a home whose stored session was made through the real gateway,
// so it opens signed in on the workspace; the benchmark moves it on with the window's own
// pointer events (xdotool on the display) at the points of bench/desk_points.json, each step
// confirmed by the request the page then makes of the service where it makes one. Phases, in
// this order:
//   workspace   three running strategies whose groups open and close (the service's market
//               ends every group at its take profit after 20 s), each already showing as many
//               closed groups as the desk keeps, so the rows stay constant;
//   order view  the account centre's premium order view with its one-second countdown, the
//               same data behind it (the order is good for 30 minutes: past that the countdown
//               has ended);
//   2,000 rows  the workspace again with twenty such strategies (the service's clock moved on
//               to fill their history), about 2,020 group rows.
// The first two share MINUTES between them; the third runs a twelfth of that after them. Every
// SAMPLE_SECONDS it samples the client's process tree: the cores it kept busy since the last
// sample, its summed PSS, the anonymous memory of each process (PSS alone moves with other
// WebKit programs on the machine) and the open file descriptors; in between it reads the
// tree's CPU ten times a second. It prints the series as it goes and then each phase's average
// cores, split into the cores between synchronisations and the CPU of one synchronisation, the
// memory at minute 2 and at the end of the constant rows (each the median of five samples) with
// the growth per hour, and the 2,000-row figures. Prints figures; asserts nothing, but ends with
// status 1 when it could not bring the window where it measures.
//
// Usage: desk_bench [MINUTES (default 60)] [SAMPLE_SECONDS (default 30; 5 under 10 minutes)]
// Needs DISPLAY (scripts/xvfb.sh), xdotool, and the port of the client's service (18443).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/processes.h"
#include "bench/support/service_account.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo::bench::Child;
using kelo::bench::Clock;
using kelo::bench::LineLog;
using kelo::bench::ServiceAccount;

// Where the page's controls are, in the window's coordinates at its default size, by the names
// of the steps that click them: bench/desk_points.json, whose end-to-end check finds the control
// each step means at its point in a window of that size, so that a page laid out otherwise fails
// there within seconds. Here each click is also confirmed by the request the page makes next,
// where it makes one, so a miss stops the benchmark at that step rather than measuring the wrong
// view.
struct Point {
    int x, y;
};
using Points = std::map<std::string, Point>;

std::expected<Points, std::string> read_points(const fs::path& file) {
    std::ifstream stream(file);
    const nlohmann::json document = nlohmann::json::parse(stream, nullptr, false);
    if (!document.is_object() || !document.contains("points") || !document["points"].is_array())
        return std::unexpected(file.string() + " holds no list of points");
    Points points;
    for (const auto& entry : document["points"]) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("x") ||
            !entry["x"].is_number_integer() || !entry.contains("y") || !entry["y"].is_number_integer())
            return std::unexpected(file.string() + " has a point without a name, x and y: " + entry.dump());
        points[entry["name"].get<std::string>()] = {entry["x"].get<int>(), entry["y"].get<int>()};
    }
    for (const char* step : {"assets section", "premium tab", "order view", "closing the order view", "workspace"}) {
        if (!points.contains(step)) return std::unexpected(file.string() + " has no point for the step \"" + step + "\"");
    }
    return points;
}

// A group runs 2 s opening, 20 s to its take profit, 1 s closing, and the next opens 3 s later.
constexpr int group_cycle_seconds = 26;
// As many closed groups as the desk shows of a strategy.
constexpr int closed_groups_kept = 100;
constexpr int desk_strategies = 3;
constexpr int full_desk_strategies = 20;

struct Sample {
    double at_seconds = 0;  // since the client started
    std::string phase;
    double cores = 0;
    double pss_mib = 0;
    std::map<std::string, double> anon_mib;  // by process name, summed
    int descriptors = 0;
};

// The tree's CPU over one short stretch of time, read many times a second so that the work of a
// synchronisation can be told apart from what the desk costs between synchronisations.
struct CpuSlice {
    Clock::time_point from, to;
    double seconds = 0;
};

// A phase's CPU split at its synchronisations: each counts from a little before the page asks
// for the desk (its health and overview requests come first) to when the page has drawn the
// answer, less what the desk costs between synchronisations over as long; the rest of the phase
// is the desk between synchronisations.
struct SyncCost {
    std::vector<double> per_sync_ms;
    double between_cores = 0;
};

constexpr auto fine_step = std::chrono::milliseconds(100);
constexpr auto sync_lead = std::chrono::seconds(1);
constexpr auto sync_tail = std::chrono::seconds(3);

SyncCost split_at_synchronisations(const std::vector<CpuSlice>& slices, const std::vector<Clock::time_point>& syncs) {
    SyncCost cost;
    if (slices.empty()) return cost;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
    for (const auto at : syncs) {
        // A synchronisation cut off by the phase's start or end is counted in neither part.
        if (at - sync_lead >= slices.front().from && at + sync_tail <= slices.back().to) windows.emplace_back(at - sync_lead, at + sync_tail);
    }
    const auto in_window = [&](Clock::time_point at) -> int {
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (at >= windows[i].first && at < windows[i].second) return static_cast<int>(i);
        return -1;
    };
    const auto cut_off = [&](Clock::time_point at) {
        for (const auto sync : syncs)
            if (at >= sync - sync_lead && at < sync + sync_tail) return true;
        return false;
    };
    std::vector<double> per_window(windows.size(), 0.0);
    double between_seconds = 0, between_cpu = 0;
    for (const auto& slice : slices) {
        const auto middle = slice.from + (slice.to - slice.from) / 2;
        if (const int window = in_window(middle); window >= 0) {
            per_window[static_cast<std::size_t>(window)] += slice.seconds;
        } else if (!cut_off(middle)) {
            between_seconds += std::chrono::duration<double>(slice.to - slice.from).count();
            between_cpu += slice.seconds;
        }
    }
    cost.between_cores = between_seconds > 0 ? between_cpu / between_seconds : 0;
    // What the desk costs anyway over a window is not the synchronisation's.
    const double window_seconds = std::chrono::duration<double>(sync_lead + sync_tail).count();
    for (const double seconds : per_window) cost.per_sync_ms.push_back((seconds - cost.between_cores * window_seconds) * 1000.0);
    return cost;
}

// "45 ms (median of 12, 30-80)", or "none" without a whole synchronisation.
std::string describe_syncs(std::vector<double> ms) {
    if (ms.empty()) return "none measured";
    std::sort(ms.begin(), ms.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.0f ms of CPU (median of %zu, %.0f-%.0f)", ms[ms.size() / 2], ms.size(), ms.front(), ms.back());
    return text;
}

double anon_total(const Sample& sample) {
    double total = 0;
    for (const auto& [name, mib] : sample.anon_mib) total += mib;
    return total;
}

// How many samples the memory at minute 2 and at the end are each the median of.
constexpr std::size_t memory_window_samples = 5;

// The sample in the middle of `samples` when ordered by their summed anonymous memory: a real
// sample, so that its PSS, processes and descriptors belong together.
const Sample* median_by_anon(std::vector<const Sample*> samples) {
    std::sort(samples.begin(), samples.end(),
              [](const Sample* a, const Sample* b) { return anon_total(*a) < anon_total(*b); });
    return samples[samples.size() / 2];
}

// "kelo-client 37.1 WebKitWebProcess 68.8 …": each process's anonymous memory in MiB.
std::string anon_by_process(const Sample& sample) {
    std::string text;
    for (const auto& [name, mib] : sample.anon_mib) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f", mib);
        text += (text.empty() ? "" : " ") + name + " " + figure;
    }
    return text;
}

class Desk {
public:
    Desk(fs::path build_dir, Points points, int sample_seconds)
        : build_dir_(std::move(build_dir)), points_(std::move(points)), sample_seconds_(sample_seconds) {}

    int run(double minutes);

private:
    bool fail(const std::string& what) {
        std::fprintf(stderr, "desk_bench: %s\n", what.c_str());
        if (!window_.empty()) std::fprintf(stderr, "desk_bench: the window showed %s\n", screenshot("failed").c_str());
        return false;
    }

    bool start_service();
    bool add_strategies(int count);
    bool fill_history();
    bool start_client();
    bool find_window();
    bool click(const std::string& step, const std::string& expected_request);
    std::string screenshot(const std::string& name);
    int desk_rows();
    void measure(const std::string& phase, std::chrono::seconds duration);
    void summarise(double constant_minutes);
    void stop();

    fs::path build_dir_;
    Points points_;
    int sample_seconds_;
    std::optional<Child> service_;
    std::optional<LineLog> service_log_;
    std::optional<Child> client_;
    std::optional<ServiceAccount> account_;
    std::string window_;
    int pairs_ = 0;
    Clock::time_point client_started_;
    std::map<pid_t, kelo::bench::ProcStat> last_tree_;
    Clock::time_point last_read_;
    std::vector<Sample> samples_;
    std::map<std::string, int> rows_;
    std::map<std::string, SyncCost> sync_costs_;
};

bool Desk::start_service() {
    service_ = kelo::bench::spawn(build_dir_ / "simservice" / "kelo-simservice", {"--log-requests", "--test-controls"}, {}, true);
    if (!service_) return fail("the simulation service did not start");
    service_log_.emplace(service_->output);
    if (!service_log_->first_line().starts_with("listening on "))
        return fail("the simulation service did not listen (is port 18443 taken?)");
    return true;
}

// Registers `count` more pairs, lets their terminals connect and starts a strategy of many
// uninsured groups on each.
bool Desk::add_strategies(int count) {
    std::vector<std::int64_t> pairs;
    for (int i = 0; i < count; ++i, ++pairs_) {
        const auto pair = account_->call("/trading/pairs", "POST",
                                         nlohmann::json{{"accountA", "SIM_DESK_A" + std::to_string(pairs_)},
                                                        {"accountB", "SIM_DESK_B" + std::to_string(pairs_)},
                                                        {"symbol", "XAUUSD"}});
        if (!pair) return fail("a pair was refused: " + pair.error());
        pairs.push_back((*pair)["id"].get<std::int64_t>());
    }
    if (const auto moved = account_->control("clock", {{"advanceSeconds", 4}}); !moved) return fail(moved.error());
    for (const auto pair : pairs) {
        nlohmann::json body{{"mode", "MULTI"},      {"direction", "BUY"}, {"lots", "0.10"},  {"stopLoss", "50"},
                            {"takeProfit", "80.5"}, {"totalGroups", 100000}, {"pairId", pair}, {"insured", false}};
        const auto preview = account_->call("/trading/preview", "POST", body);
        if (!preview) return fail("a preview was refused: " + preview.error());
        if (!preview->contains("previewId")) return fail("a preview was not allowed: " + preview->dump());
        body["previewId"] = (*preview)["previewId"];
        if (const auto started = account_->call("/trading/start", "POST", body); !started)
            return fail("a start was refused: " + started.error());
    }
    return true;
}

// Moves the service's clock on until every strategy shows as many closed groups as the desk keeps.
bool Desk::fill_history() {
    const auto moved = account_->control("clock", {{"advanceSeconds", group_cycle_seconds * (closed_groups_kept + 1)}});
    return moved ? true : fail(moved.error());
}

bool Desk::start_client() {
    service_log_->forget();
    client_started_ = Clock::now();
    // The temporary home is this process's own, so the client inherits it with the environment.
    client_ = kelo::bench::spawn(build_dir_ / "kelo-client", {}, {}, false);
    if (!client_) return fail("the client did not start");
    // Opened signed in, its first synchronisation asks for the desk.
    static const std::regex desk_asked(R"(^GET /api/v2/trading/workspace$)");
    if (!service_log_->wait_for(desk_asked, client_started_, 60s)) return fail("the client never asked for the desk");
    return find_window();
}

bool Desk::find_window() {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        const auto found = kelo::bench::run_and_read("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(client_->pid)});
        if (found && !found->empty()) {
            window_ = found->substr(0, found->find('\n'));
            return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return fail("no visible window of the client (is xdotool installed?)");
}

// Clicks at the point of `step` in the window, moves the pointer off it, and waits for the
// request the page makes in answer, if any.
bool Desk::click(const std::string& step, const std::string& expected_request) {
    const Point point = points_.at(step);
    const auto before = Clock::now();
    const auto clicked = kelo::bench::run_and_read(
        "xdotool", {"mousemove", "--window", window_, std::to_string(point.x), std::to_string(point.y), "click", "1"});
    if (!clicked) return fail(step + ": xdotool could not click");
    kelo::bench::run_and_read("xdotool", {"mousemove", "0", "0"});
    if (expected_request.empty()) return true;
    if (!service_log_->wait_for(std::regex(expected_request), before, 15s))
        return fail(step + ": the page did not ask for " + expected_request);
    return true;
}

std::string Desk::screenshot(const std::string& name) {
    const fs::path folder = build_dir_.parent_path() / "e2e-artifacts";
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path file = folder / ("desk_bench-" + name + ".png");
    return kelo::bench::run_and_read("import", {"-window", window_, file.string()}) ? file.string() : "(no screenshot)";
}

// The group rows of the desk as the service answers it now.
int Desk::desk_rows() {
    const auto desk = account_->call("/trading/workspace");
    if (!desk) return -1;
    int rows = 0;
    for (const auto& strategy : (*desk)["strategies"]) rows += static_cast<int>(strategy["groups"].size());
    return rows;
}

void Desk::measure(const std::string& phase, std::chrono::seconds duration) {
    rows_[phase] = desk_rows();
    last_tree_ = kelo::bench::process_tree(client_->pid);
    last_read_ = Clock::now();
    const auto start = last_read_;
    const auto end = last_read_ + duration;
    std::vector<CpuSlice> slices;
    auto fine_tree = last_tree_;
    auto fine_read = last_read_;
    const auto add_slice = [&](const std::map<pid_t, kelo::bench::ProcStat>& tree, Clock::time_point at) {
        slices.push_back({fine_read, at, kelo::bench::cpu_seconds_between(fine_tree, tree)});
        fine_tree = tree;
        fine_read = at;
    };
    while (Clock::now() + std::chrono::seconds(sample_seconds_) / 2 < end) {
        const auto next_sample = std::min(end, last_read_ + std::chrono::seconds(sample_seconds_));
        // Between samples only the processes already known are read again; a process that
        // starts meanwhile is found, and counted whole, at the next sample.
        while (Clock::now() + fine_step < next_sample) {
            std::this_thread::sleep_for(fine_step);
            add_slice(kelo::bench::read_again(fine_tree), Clock::now());
        }
        std::this_thread::sleep_until(next_sample);
        const auto tree = kelo::bench::process_tree(client_->pid);
        const auto now = Clock::now();
        add_slice(tree, now);
        Sample sample;
        sample.at_seconds = std::chrono::duration<double>(now - client_started_).count();
        sample.phase = phase;
        sample.cores = kelo::bench::cpu_seconds_between(last_tree_, tree) / std::chrono::duration<double>(now - last_read_).count();
        long long pss_kib = 0;
        for (const auto& [pid, stat] : tree) {
            pss_kib += kelo::bench::smaps_kib(pid, "Pss");
            sample.anon_mib[stat.name] += static_cast<double>(kelo::bench::smaps_kib(pid, "Anonymous")) / 1024.0;
            sample.descriptors += kelo::bench::open_descriptors(pid);
        }
        sample.pss_mib = static_cast<double>(pss_kib) / 1024.0;
        last_tree_ = tree;
        last_read_ = now;
        std::printf("%7.0f s  %-11s %6.3f cores | PSS %6.1f MiB | anon MiB %s | %d fds\n", sample.at_seconds, phase.c_str(),
                    sample.cores, sample.pss_mib, anon_by_process(sample).c_str(), sample.descriptors);
        std::fflush(stdout);
        samples_.push_back(std::move(sample));
    }
    // The benchmark's own request for the rows above may be read from the log just after the
    // phase began; its window reaches back before the first slice, so it counts as cut off.
    static const std::regex desk_asked(R"(^GET /api/v2/trading/workspace$)");
    sync_costs_[phase] = split_at_synchronisations(slices, service_log_->times(desk_asked, start));
}

void Desk::summarise(double constant_minutes) {
    const auto in_phase = [&](const std::string& phase) {
        std::vector<const Sample*> picked;
        for (const auto& sample : samples_)
            if (sample.phase == phase) picked.push_back(&sample);
        return picked;
    };
    std::printf("\n");
    for (const std::string phase : {"workspace", "order view", "2,000 rows"}) {
        const auto picked = in_phase(phase);
        if (picked.empty()) continue;
        double cores = 0;
        for (const auto* sample : picked) cores += sample->cores;
        std::printf("%-11s average %.3f cores over %zu samples (%d group rows on the desk)\n", phase.c_str(),
                    cores / static_cast<double>(picked.size()), picked.size(), rows_[phase]);
        const SyncCost& syncs = sync_costs_[phase];
        std::printf("%-11s between synchronisations %.4f cores; a synchronisation %s\n", "", syncs.between_cores,
                    describe_syncs(syncs.per_sync_ms).c_str());
    }
    // Minute 2 of the constant rows, or in a short run the start of the workspace, and the end of
    // the constant rows, each read as the median of the five samples there (fewer in a run too
    // short for ten): a single sample can land on garbage that the engine's next collection frees
    // (2-3 MiB seen in one sample and gone in the next), which would then pass for growth or hide
    // it. In a run of exactly 60 minutes the order's half-hour countdown also ends a few seconds
    // before the last sample of the order view, and the view's answer to that is in that sample.
    std::vector<const Sample*> constant;
    for (const auto& sample : samples_)
        if (sample.phase != "2,000 rows") constant.push_back(&sample);
    if (constant.size() < 2) return;
    const std::size_t window = std::min<std::size_t>(memory_window_samples, constant.size() / 2);
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < constant.size(); ++i)
        if (std::abs(constant[i]->at_seconds - 120) < std::abs(constant[nearest]->at_seconds - 120)) nearest = i;
    std::size_t first = nearest > window / 2 ? nearest - window / 2 : 0;
    if (constant_minutes < 8) first = 0;
    first = std::min(first, constant.size() - 2 * window);
    const Sample* minute_2 = median_by_anon({constant.begin() + static_cast<std::ptrdiff_t>(first),
                                             constant.begin() + static_cast<std::ptrdiff_t>(first + window)});
    const Sample* end = median_by_anon({constant.end() - static_cast<std::ptrdiff_t>(window), constant.end()});
    const double hours = (end->at_seconds - minute_2->at_seconds) / 3600.0;
    const auto line = [&](const char* label, const Sample& sample) {
        std::printf("%-24s at %5.0f s: PSS %6.1f MiB | anon %6.1f MiB (%s) | %d fds\n", label, sample.at_seconds,
                    sample.pss_mib, anon_total(sample), anon_by_process(sample).c_str(), sample.descriptors);
    };
    std::printf("memory at minute 2 and at the end: each the median by anonymous memory of %zu samples\n", window);
    line("memory at minute 2", *minute_2);
    line("memory at the end", *end);
    if (hours > 0) {
        Sample growth;
        for (const auto& [name, mib] : end->anon_mib) {
            const auto before = minute_2->anon_mib.find(name);
            growth.anon_mib[name] = (mib - (before == minute_2->anon_mib.end() ? 0 : before->second)) / hours;
        }
        std::printf("growth per hour at constant rows: PSS %+.1f MiB | anon %+.1f MiB (%+.1f %% over %.2f h; %s) | %+d fds\n",
                    (end->pss_mib - minute_2->pss_mib) / hours, anon_total(growth),
                    100.0 * (anon_total(*end) - anon_total(*minute_2)) / anon_total(*minute_2), hours,
                    anon_by_process(growth).c_str(), end->descriptors - minute_2->descriptors);
    }
    const auto full = in_phase("2,000 rows");
    if (!full.empty()) line("memory with 2,000 rows", *full.back());
}

void Desk::stop() {
    if (client_) kelo::bench::stop_tree(*client_);
    client_.reset();
    if (service_) kelo::bench::stop_tree(*service_);
    service_.reset();
}

int Desk::run(double minutes) {
    const auto constant = std::chrono::seconds(static_cast<long long>(minutes * 60));
    const auto phase_length = constant / 2;
    const auto full_length = std::max(std::chrono::seconds(2 * sample_seconds_), constant / 12);
    std::printf("desk_bench: %.0f min at constant rows (workspace, then the order view), then %lld s with 2,000 rows; "
                "a sample every %d s\n",
                minutes, static_cast<long long>(full_length.count()), sample_seconds_);
    kelo::test::TempHome home;
    const bool ready = [&] {
        if (!start_service()) return false;
        auto signed_up = ServiceAccount::sign_up();
        if (!signed_up) return fail("could not sign up through the gateway: " + signed_up.error());
        account_.emplace(std::move(*signed_up));
        if (const auto market = account_->control("market", {{"outcome", "TAKE_PROFIT"}}); !market) return fail(market.error());
        return add_strategies(desk_strategies) && fill_history() && start_client();
    }();
    if (!ready) {
        stop();
        return 1;
    }
    std::this_thread::sleep_for(5s);
    std::printf("workspace shown: %s\n", screenshot("workspace").c_str());
    measure("workspace", phase_length);

    // The account centre: the assets section opens on its ledger, the premium tab lists the
    // order, and its row action opens the order view, which asks for the order itself.
    const bool order_shown = [&] {
        const auto order = account_->call("/payments/orders", "POST", nlohmann::json{{"amount", "20"}, {"purpose", "PREMIUM"}});
        if (!order) return fail("the premium order was refused: " + order.error());
        return click("assets section", R"(^GET /api/v2/assets/ledger$)") &&
               click("premium tab", R"(^GET /api/v2/payments/orders$)") &&
               click("order view", R"(^GET /api/v2/payments/orders/\d+$)");
    }();
    if (!order_shown) {
        stop();
        return 1;
    }
    std::this_thread::sleep_for(3s);
    std::printf("order view shown: %s\n", screenshot("order-view").c_str());
    measure("order view", constant - phase_length);

    const bool full_desk = [&] {
        if (!click("closing the order view", "") || !click("workspace", "")) return false;
        if (!add_strategies(full_desk_strategies - desk_strategies) || !fill_history()) return false;
        // The next synchronisation brings the desk its new rows.
        static const std::regex desk_asked(R"(^GET /api/v2/trading/workspace$)");
        if (!service_log_->wait_for(desk_asked, Clock::now(), 30s)) return fail("the desk was not synchronised again");
        return true;
    }();
    if (!full_desk) {
        stop();
        return 1;
    }
    std::this_thread::sleep_for(5s);
    std::printf("2,000 rows shown: %s\n", screenshot("full-desk").c_str());
    measure("2,000 rows", full_length);
    stop();
    summarise(minutes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 60;
    const int sample_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : minutes < 10 ? 5 : 30;
    kelo::bench::end_children_on_signals();
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "desk_bench: DISPLAY is not set; run it under Xvfb (scripts/xvfb.sh)\n");
        return 2;
    }
    const fs::path build_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    for (const fs::path& program : {build_dir / "kelo-client", build_dir / "simservice" / "kelo-simservice"}) {
        if (!fs::exists(program)) {
            std::fprintf(stderr, "desk_bench: %s is missing; build the dev preset\n", program.c_str());
            return 2;
        }
    }
    const auto points = read_points(KELO_DESK_POINTS);
    if (!points) {
        std::fprintf(stderr, "desk_bench: %s\n", points.error().c_str());
        return 2;
    }
    return Desk(build_dir, *points, sample_seconds).run(minutes);
}
