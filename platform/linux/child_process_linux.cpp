// Child processes on Linux: posix_spawn with two pipes, standard error on /dev/null, every
// descriptor above 2 closed in the child, a new session so the child has no controlling
// terminal (the counterpart of starting without a console window), the signal mask and
// dispositions reset to their defaults.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "platform/child_process.h"

namespace kelo::platform {
namespace {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole client.
// The signal is blocked for this thread during the write and a SIGPIPE raised by it is taken
// back, so the write simply fails; the process-wide disposition is left as it is.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    void consume_raised() {
        if (already_pending_) {
            return;
        }
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only_, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }

private:
    sigset_t pipe_only_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

class LinuxPipeWriter final : public PipeWriter {
public:
    explicit LinuxPipeWriter(Descriptor fd) : fd_(std::move(fd)) {}

    bool write_all(std::span<const std::uint8_t> bytes) override {
        SigpipeBlock block;
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EPIPE) {
                    block.consume_raised();
                }
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }

private:
    Descriptor fd_;
};

class LinuxPipeReader final : public PipeReader {
public:
    explicit LinuxPipeReader(Descriptor fd) : fd_(std::move(fd)) {}

    std::optional<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
    }

private:
    Descriptor fd_;
};

class LinuxChildProcess final : public ChildProcess {
public:
    explicit LinuxChildProcess(pid_t pid) : pid_(pid) {}

    // The child is reaped by the first poll that sees it ended; later polls repeat the answer.
    State poll() override {
        if (ended_) {
            return State::ended;
        }
        int status = 0;
        pid_t answered = 0;
        do {
            answered = ::waitpid(pid_, &status, WNOHANG);
        } while (answered < 0 && errno == EINTR);
        if (answered < 0) {
            return State::unknown;
        }
        if (answered == 0) {
            return State::running;
        }
        ended_ = true;
        if (WIFEXITED(status)) {
            exit_status_ = WEXITSTATUS(status);
        }
        return State::ended;
    }

    std::optional<int> exit_status() const override { return exit_status_; }

private:
    pid_t pid_;
    bool ended_ = false;
    std::optional<int> exit_status_;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
}

class SpawnSettings {
public:
    SpawnSettings() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = posix_spawnattr_init(&attributes_) == 0 && ok_;
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    bool prepare(int input, int output, const std::filesystem::path& working_directory) {
        if (!ok_) {
            return false;
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID;
        // dup2 clears close-on-exec on the copies, so only 0, 1 and 2 reach the program;
        // closefrom also removes any descriptor another part of the process opened without it.
        return posix_spawnattr_setflags(&attributes_, flags) == 0 &&
               posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO) == 0 &&
               posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
               posix_spawn_file_actions_addchdir_np(&actions_, working_directory.c_str()) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

}  // namespace

std::expected<StartedChild, std::string> start_child(const ChildSpec& spec) {
    const auto failed = [] { return std::unexpected(std::string(child_start_failed_message)); };

    std::optional<Pipe> input = make_pipe();
    std::optional<Pipe> output = make_pipe();
    if (!input || !output) {
        return failed();
    }

    SpawnSettings settings;
    if (!settings.prepare(input->read.get(), output->write.get(), spec.working_directory)) {
        return failed();
    }

    // The file actions change directory before the program is run, so a relative program is
    // made absolute here, against this process's own directory as Windows resolves it.
    std::error_code path_error;
    const std::string program = std::filesystem::absolute(spec.program, path_error).string();
    if (path_error) {
        return failed();
    }
    std::vector<std::string> argument_texts;
    argument_texts.reserve(spec.arguments.size() + 1);
    argument_texts.push_back(program);
    argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> environment_texts;
    environment_texts.reserve(spec.environment.size());
    for (const auto& [name, value] : spec.environment) {
        environment_texts.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (std::string& text : argument_texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), envp.data()) != 0) {
        return failed();
    }

    // The child's ends are closed here, so the client sees the end of the output stream as
    // soon as the child (and anything it passed its output to) has gone.
    input->read.reset();
    output->write.reset();
    return StartedChild{std::make_unique<LinuxChildProcess>(pid),
                        std::make_unique<LinuxPipeWriter>(std::move(input->write)),
                        std::make_unique<LinuxPipeReader>(std::move(output->read))};
}

std::optional<std::string> environment_variable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::string executable_file_name(std::string_view stem) { return std::string(stem); }

}  // namespace kelo::platform
