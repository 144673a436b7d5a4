// Child processes on Windows: CreateProcessW with anonymous pipes for standard input and
// output, standard error on NUL, a cleared environment block holding only the given
// variables, CREATE_NO_WINDOW, and an explicit list of the three handles the child inherits.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/child_process.h"
#include "platform/windows/wide_text.h"

namespace kelo::platform {
namespace {

using windows::narrow;
using windows::widen;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

// Quotes one argument so that the child's command-line parser gives it back unchanged:
// backslashes are literal except before a quote, where they and the quote are escaped.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

class WindowsPipeWriter final : public PipeWriter {
public:
    explicit WindowsPipeWriter(Handle handle) : handle_(std::move(handle)) {}

    bool write_all(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
            DWORD written = 0;
            if (!WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) {
                return false;
            }
            bytes = bytes.subspan(written);
        }
        return true;
    }

private:
    Handle handle_;
};

class WindowsPipeReader final : public PipeReader {
public:
    explicit WindowsPipeReader(Handle handle) : handle_(std::move(handle)) {}

    std::optional<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
        if (!ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
            // The writer closing its end is how an anonymous pipe reports the end of the stream.
            if (GetLastError() == ERROR_BROKEN_PIPE) {
                return 0;
            }
            return std::nullopt;
        }
        return static_cast<std::size_t>(got);
    }

private:
    Handle handle_;
};

class WindowsChildProcess final : public ChildProcess {
public:
    explicit WindowsChildProcess(Handle process) : process_(std::move(process)) {}

    State poll() override {
        switch (WaitForSingleObject(process_.get(), 0)) {
        case WAIT_OBJECT_0: {
            DWORD code = 0;
            if (GetExitCodeProcess(process_.get(), &code)) {
                exit_status_ = static_cast<int>(code);
            }
            return State::ended;
        }
        case WAIT_TIMEOUT:
            return State::running;
        default:
            return State::unknown;
        }
    }

    std::optional<int> exit_status() const override { return exit_status_; }

private:
    Handle process_;
    std::optional<int> exit_status_;
};

// An anonymous pipe whose child's end is inheritable and whose other end never is: both are
// made non-inheritable and only the child's end is then marked, so that a process another
// thread starts meanwhile (with inheritance and without a handle list) can never receive the
// client's end and hold the pipe open.
struct Pipe {
    Handle read;
    Handle write;
};

std::optional<Pipe> make_pipe(bool child_reads) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) {
        return std::nullopt;
    }
    Pipe pipe{Handle(read), Handle(write)};
    HANDLE child_end = child_reads ? pipe.read.get() : pipe.write.get();
    if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return std::nullopt;
    }
    return pipe;
}

// "NAME=value" strings, each ended by a NUL, and one more NUL after the last (two for none).
std::optional<std::wstring> environment_block(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::wstring block;
    for (const auto& [name, value] : variables) {
        auto entry = widen(name + "=" + value);
        if (!entry) {
            return std::nullopt;
        }
        block += *entry;
        block += L'\0';
    }
    if (block.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

std::expected<StartedChild, std::string> start_child(const ChildSpec& spec) {
    const auto failed = [] { return std::unexpected(std::string(child_start_failed_message)); };
    // An empty directory would reach CreateProcessW as L"", which the API gives no meaning;
    // no caller means one, and Linux refuses it too.
    if (spec.working_directory.empty()) {
        return failed();
    }

    std::optional<Pipe> input = make_pipe(/*child_reads=*/true);
    std::optional<Pipe> output = make_pipe(/*child_reads=*/false);
    if (!input || !output) {
        return failed();
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) {
        return failed();
    }

    const std::wstring program = spec.program.wstring();
    std::wstring command_line;
    append_argument(command_line, program);
    for (const auto& argument : spec.arguments) {
        auto wide = widen(argument);
        if (!wide) {
            return failed();
        }
        append_argument(command_line, *wide);
    }
    auto environment = environment_block(spec.environment);
    if (!environment) {
        return failed();
    }
    const std::wstring working_directory = spec.working_directory.wstring();

    // Only these three handles reach the child, whatever else this process holds inheritable.
    HANDLE inherited[] = {input->read.get(), output->write.get(), null_device.get()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        return failed();
    }
    struct ListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListCleanup() { DeleteProcThreadAttributeList(list); }
    } cleanup{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return failed();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->read.get();
    startup.StartupInfo.hStdOutput = output->write.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        environment->data(), working_directory.c_str(), &startup.StartupInfo, &started)) {
        return failed();
    }
    CloseHandle(started.hThread);

    // The child's ends are closed here, so the client sees the end of the output stream as
    // soon as the child has gone.
    input->read.reset();
    output->write.reset();
    return StartedChild{std::make_unique<WindowsChildProcess>(Handle(started.hProcess)),
                        std::make_unique<WindowsPipeWriter>(std::move(input->write)),
                        std::make_unique<WindowsPipeReader>(std::move(output->read))};
}

std::optional<std::string> environment_variable(const std::string& name) {
    const auto wide_name = widen(name);
    if (!wide_name) {
        return std::nullopt;
    }
    // Windows looks names up without regard to case.
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.resize(length);
    }
}

std::string executable_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

}  // namespace kelo::platform
