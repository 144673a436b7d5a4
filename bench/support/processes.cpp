// Children, process trees and their figures, read from /proc.
#include "bench/support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <fstream>
#include <sstream>

// Starts child processes, measures them through /proc and stops them with their descendants. spawn
// gives each child its own process group and enters it in a table that the signal handler kills
// from; run_and_read and stop_tree take it out again once the child is reaped. Measurements build
// on read_stat snapshots, in which a pid and its start time together identify a process, because
// pids are reused. LineLog reads a descriptor on its own thread and shares time-stamped lines with
// its callers under one mutex.
extern char** environ;

namespace kelo::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The process groups of the children that are running. Read by the signal handler, hence
// lock-free atomics in a fixed table.
std::atomic<pid_t> running_groups[8];

// Zero marks a free slot. The exchange claims it in one atomic step, so two threads starting
// children cannot take the same one.
void remember_group(pid_t group) {
    for (auto& slot : running_groups) {
        // Set again for each slot, because a failed exchange overwrites it with the value it
        // found.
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

// Runs inside a signal handler, so it uses only atomic loads, kill and _exit, which take no locks
// and run no destructors. Ending on SIGINT, number 2, gives exit code 130.
extern "C" void end_children_and_exit(int signal) {
    for (auto& slot : running_groups) {
        // The check for zero matters: kill with 0 would signal the bench's own group instead of a
        // child's.
        if (const pid_t group = slot.load(); group > 0) kill(-group, SIGKILL);
    }
    _exit(128 + signal);
}

}  // namespace

void end_children_on_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, end_children_and_exit);
}

std::optional<Child> spawn(const fs::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& overrides, bool capture) {
    // Merging through a map leaves one entry per name, with an override replacing the inherited
    // value.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : variables) env_text.push_back(name + "=" + value);
    // These pointers lead into the strings of env_text, so that vector must be complete before
    // they are taken and unchanged until the spawn.
    std::vector<char*> env_list;
    for (auto& text : env_text) env_list.push_back(text.data());
    env_list.push_back(nullptr);

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv_list;
    for (auto& text : argv_text) argv_list.push_back(text.data());
    argv_list.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other children, where a stray write end would
    // delay the end of file. The copy made onto descriptor 1 does not carry the flag, so this
    // child keeps its output.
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
    // Group 0 means a new group whose number is the child's own pid. That is why child.pid can be
    // remembered as a group and used negated in kill.
    posix_spawnattr_setpgroup(&attributes, 0);
    Child child;
    const int failed = posix_spawnp(&child.pid, program.c_str(), &actions, &attributes, argv_list.data(), env_list.data());
    if (failed == 0) remember_group(child.pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (capture) {
        // Closed in the parent whether or not the spawn worked; while it stayed open, reading the
        // output would never reach the end.
        close(pipe_ends[1]);
        child.output = pipe_ends[0];
    }
    if (failed != 0) {
        if (capture) close(child.output);
        return std::nullopt;
    }
    return child;
}

// Returns the standard output only if the program exits with 0; a failed start, another exit code
// or death by a signal gives nothing.
std::optional<std::string> run_and_read(const fs::path& program, const std::vector<std::string>& arguments) {
    const auto child = spawn(program, arguments, {}, true);
    if (!child) return std::nullopt;
    std::string output;
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would block on
    // writing and never exit.
    for (ssize_t got; (got = ::read(child->output, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
    close(child->output);
    int status = 0;
    waitpid(child->pid, &status, 0);
    // The number can be given to another group once the child is reaped, so it must not stay in
    // the signal handler's table.
    forget_group(child->pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// A process that has gone leaves the text empty, so no parentheses are found and the result is
// nothing.
std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // Fields from 3 (state) on: ppid is 4, utime 14, stime 15, starttime 22.
    if (values.size() < 20) return std::nullopt;
    ProcStat stat;
    // values[0] is field 3, so field n is at index n - 3: parent 4 at 1, CPU times 14 and 15 at 11
    // and 12, start time 22 at 19.
    stat.parent = static_cast<pid_t>(std::stol(values[1]));
    stat.cpu_ticks = std::stoll(values[11]) + std::stoll(values[12]);
    stat.start_ticks = std::stoll(values[19]);
    // The kernel cuts the command name to 15 characters; the program's own name is whole.
    std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program;
    // Arguments in cmdline end with a zero byte, so this reads just the first. It is empty for
    // kernel threads and zombies, which then get the name between the parentheses.
    std::getline(command, program, '\0');
    stat.name = program.empty() ? text.substr(open + 1, close - open - 1) : fs::path(program).filename().string();
    return stat;
}

// Takes one snapshot of all processes, then walks from the root to children by parent number. The
// result includes the root, or is empty if the root is gone.
std::map<pid_t, ProcStat> process_tree(pid_t root) {
    std::map<pid_t, ProcStat> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // A process may end between the listing and this read; it is then left out.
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

// Processes that have ended drop out, and children started since are not added.
std::map<pid_t, ProcStat> read_again(const std::map<pid_t, ProcStat>& processes) {
    std::map<pid_t, ProcStat> again;
    for (const auto& [pid, stat] : processes) {
        // A number taken over by a new process is not the one read before.
        if (auto now = read_stat(pid); now && now->start_ticks == stat.start_ticks) again[pid] = *now;
    }
    return again;
}

double cpu_seconds_between(const std::map<pid_t, ProcStat>& before, const std::map<pid_t, ProcStat>& after) {
    long long ticks = 0;
    for (const auto& [pid, stat] : after) {
        const auto earlier = before.find(pid);
        const bool same = earlier != before.end() && earlier->second.start_ticks == stat.start_ticks;
        ticks += stat.cpu_ticks - (same ? earlier->second.cpu_ticks : 0);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long smaps_kib(pid_t pid, const std::string& field) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    // The colon keeps "Pss" from matching longer names that begin the same way, such as
    // "Pss_Anon".
    const std::string prefix = field + ":";
    for (std::string line; std::getline(file, line);) {
        // stoll skips the padding before the number and stops at the unit after it.
        if (line.starts_with(prefix)) return std::stoll(line.substr(prefix.size()));
    }
    return 0;
}

// Pss divides each shared page among the processes that map it, so adding it up over a tree does
// not count shared memory once per process.
double tree_pss_mib(pid_t root) {
    long long kib = 0;
    for (const auto& [pid, stat] : process_tree(root)) kib += smaps_kib(pid, "Pss");
    return static_cast<double>(kib) / 1024.0;
}

int open_descriptors(pid_t pid) {
    std::error_code error;
    int count = 0;
    // The error code overloads keep a process that ends meanwhile from throwing; the count so far
    // is returned, or 0 if the directory could not be opened.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

void stop_tree(const Child& child) {
    // Taken before any signal: once the child has died its descendants get another parent and
    // could no longer be found from its pid.
    auto tree = process_tree(child.pid);
    kill(-child.pid, SIGTERM);
    // Reaches the child itself even if it has moved to another group.
    kill(child.pid, SIGTERM);
    const auto deadline = Clock::now() + 3s;
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Zero means still running after three seconds. If the loop already reaped the child, this
    // call returns -1 and the kill is skipped.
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
            // The start time is compared so that a new process with a reused pid is not waited
            // for, nor killed below.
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

// The thread starts during construction and uses the mutex, the condition and the lines at once,
// so those members must be declared before reader_.
LineLog::LineLog(int fd) : fd_(fd), reader_([this] { read(); }) {}

// Blocks until the reader meets the end of the output, so whatever holds the write end has to be
// stopped first.
LineLog::~LineLog() { reader_.join(); }

std::optional<Clock::time_point> LineLog::wait_for(const std::regex& pattern, Clock::time_point since,
                                                   Clock::duration limit) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    // The condition is tested before the first wait, so a line already logged since the given time
    // is found at once. The result is the line's arrival time, not the moment of waking.
    changed_.wait_for(lock, limit, [&] {
        for (const auto& [at, line] : lines_) {
            if (at >= since && std::regex_search(line, pattern)) {
                found = at;
                return true;
            }
        }
        // Ends the wait early when no more lines can come; found is then still empty, as after a
        // timeout.
        return ended_;
    });
    return found;
}

int LineLog::count(const std::regex& pattern, Clock::time_point since) {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& entry) {
        return entry.first >= since && std::regex_search(entry.second, pattern);
    }));
}

// Times come back in order of arrival, because the reader only appends.
std::vector<Clock::time_point> LineLog::times(const std::regex& pattern, Clock::time_point since) {
    const std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> found;
    for (const auto& [at, line] : lines_) {
        if (at >= since && std::regex_search(line, pattern)) found.push_back(at);
    }
    return found;
}

std::string LineLog::first_line() {
    std::unique_lock lock(mutex_);
    // Also ends after 20 seconds or when the output closes; without a line the result is an empty
    // string.
    changed_.wait_for(lock, 20s, [&] { return !lines_.empty() || ended_; });
    return lines_.empty() ? std::string() : lines_.front().second;
}

void LineLog::forget() {
    const std::lock_guard lock(mutex_);
    // A line of which only a part has arrived is held by the reader, so it is still logged when
    // its rest comes.
    lines_.clear();
}

void LineLog::read() {
    // Carries an unfinished line from one read to the next: "ab" followed by "c\nde" logs "abc"
    // and keeps "de".
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        // Taken before the lock, so waiting for a caller to release it does not shift the time.
        // All lines completed by one read share it.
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
    // Set under the lock, so a waiter cannot test the condition, miss this change and then sleep
    // through the notification.
    ended_ = true;
    changed_.notify_all();
}

}  // namespace kelo::bench
