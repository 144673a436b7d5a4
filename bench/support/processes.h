// What the window benchmarks share about processes: children started in process groups of their
// own (and ended when the benchmark is interrupted), the process tree under a child with its CPU
// time, memory and open files read from /proc, and the lines a child writes. Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelo::bench {

using Clock = std::chrono::steady_clock;

// Ends every child still running when the benchmark gets SIGINT, SIGTERM or SIGHUP: the
// simulation service would otherwise keep the client's fixed port.
void end_children_on_signals();

// A child started with this environment plus `overrides`, standard input and error on the null
// device, standard output on a pipe when `capture` is set, in a process group of its own.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

std::optional<Child> spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& overrides, bool capture);
// Ends the tree: the root and its group asked first, whatever is left of the tree then killed.
void stop_tree(const Child& child);
// Runs a program to its end and gives its standard output, or nothing when it failed.
std::optional<std::string> run_and_read(const std::filesystem::path& program, const std::vector<std::string>& arguments);

struct ProcStat {
    pid_t parent = 0;
    long long cpu_ticks = 0;
    long long start_ticks = 0;
    std::string name;
};

std::optional<ProcStat> read_stat(pid_t pid);
// Every living process of the tree under `root`, the root included, with its figures.
std::map<pid_t, ProcStat> process_tree(pid_t root);
// The same processes read again, without looking for new ones: cheap enough to read many times a
// second. A process that has ended is left out.
std::map<pid_t, ProcStat> read_again(const std::map<pid_t, ProcStat>& processes);
// CPU seconds the tree used between two readings of it; a process that started meanwhile counts
// whole.
double cpu_seconds_between(const std::map<pid_t, ProcStat>& before, const std::map<pid_t, ProcStat>& after);

// One field of /proc/PID/smaps_rollup ("Pss", "Anonymous"), in KiB; 0 when unreadable.
long long smaps_kib(pid_t pid, const std::string& field);
// The summed proportional set size of the tree, in MiB.
double tree_pss_mib(pid_t root);
// The number of open file descriptors of one process; 0 when unreadable.
int open_descriptors(pid_t pid);

// Lines a child writes, each with the time it was read, collected on a thread of its own.
class LineLog {
public:
    explicit LineLog(int fd);
    ~LineLog();

    // Waits until a line matching `pattern` has been read at or after `since`; its time.
    std::optional<Clock::time_point> wait_for(const std::regex& pattern, Clock::time_point since, Clock::duration limit);
    // How many lines matching `pattern` have been read at or after `since`.
    int count(const std::regex& pattern, Clock::time_point since);
    // When each line matching `pattern` was read, of those read at or after `since`.
    std::vector<Clock::time_point> times(const std::regex& pattern, Clock::time_point since);
    std::string first_line();
    void forget();

private:
    void read();

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace kelo::bench
