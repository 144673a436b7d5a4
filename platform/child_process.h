// A hidden child process with piped standard input and output, started with an exact
// argument list, environment and working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::platform {

class PipeWriter {
public:
    virtual ~PipeWriter() = default;
    // Writes every byte; false on failure (for example the reader has closed its end). A
    // closed reader never ends the writing process.
    virtual bool write_all(std::span<const std::uint8_t> bytes) = 0;
};

class PipeReader {
public:
    virtual ~PipeReader() = default;
    // Reads up to `buffer.size()` bytes: the count read, 0 at the end of the stream, or
    // empty on a read failure.
    virtual std::optional<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
};

// Dropping a ChildProcess releases only the client's handle: the process itself is never
// stopped by it.
class ChildProcess {
public:
    enum class State { running, ended, unknown };
    virtual ~ChildProcess() = default;
    // Asks without waiting whether the process has ended; `unknown` when the question fails.
    virtual State poll() = 0;
    // The exit status once `poll` has seen the end; empty before, or when the process was
    // ended by a signal.
    virtual std::optional<int> exit_status() const = 0;
};

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Exactly the variables the child gets, in order; nothing else is passed.
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path working_directory;
};

struct StartedChild {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<PipeWriter> input;
    std::unique_ptr<PipeReader> output;
};

inline constexpr const char* child_start_failed_message = "无法启动子进程";

// Starts the child with standard error on the null device, no console window and no other
// inherited descriptor. Fails with `child_start_failed_message`; callers put their own
// sentence in its place. No system detail is ever returned.
std::expected<StartedChild, std::string> start_child(const ChildSpec& spec);

// The value of an environment variable of this process, looked up by name the way the
// platform does (case-insensitively on Windows).
std::optional<std::string> environment_variable(const std::string& name);

// The file name of a program called `stem` on this platform ("stem.exe" on Windows).
std::string executable_file_name(std::string_view stem);

}  // namespace kelo::platform
