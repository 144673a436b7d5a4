// Whole-file operations on Windows over file handles. A new file is published by moving a
// flushed staging file to its name without replacing, which fails if the name exists.
#include <windows.h>

#include <limits>
#include <string>

#include "platform/files.h"
#include "platform/random.h"

namespace kelo::platform {
namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// Windows also answers "path not found" when a folder on the way is a file. Such a path is
// broken rather than missing (as it is on Linux), so the nearest existing folder on the way
// decides: a file there makes the failure another one.
bool is_missing_error(DWORD error, const std::filesystem::path& path) {
    if (error == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (error != ERROR_PATH_NOT_FOUND) {
        return false;
    }
    for (std::filesystem::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    return true;
}

// Readers and deleters are let in while a file is written: an exclusive handle would make a
// read that overlaps a session replacement fail as unreadable instead of as a blob that does
// not open, and a read still in progress would make the replacement itself fail. Writers are
// serialised by their callers, so other writers are not let in.
HANDLE open_for_writing(const std::filesystem::path& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool write_all(HANDLE handle, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr)) {
            return false;
        }
        done += wrote;
    }
    return true;
}

std::wstring hex(std::span<const std::uint8_t> bytes) {
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_whole_file(const std::filesystem::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::unexpected(is_missing_error(GetLastError(), path) ? FileError::missing : FileError::other);
    }
    // Only files on a disk count; a device or pipe under that name is not read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(FileError::other);
    }
    std::vector<std::uint8_t> content;
    BYTE buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return std::unexpected(FileError::other);
        }
        if (got == 0) {
            return content;
        }
        content.insert(content.end(), buffer, buffer + got);
    }
}

bool replace_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    Handle file(open_for_writing(path, CREATE_ALWAYS));
    return file.valid() && write_all(file.get(), bytes) && file.close();
}

CreateOutcome create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto suffix = random_16_bytes();
    if (!suffix) {
        return CreateOutcome::failed;
    }
    const std::filesystem::path staging =
        path.parent_path() / (L"." + path.filename().wstring() + L"." + hex(*suffix) + L".new");
    {
        Handle file(open_for_writing(staging, CREATE_NEW));
        if (!file.valid()) {
            return CreateOutcome::failed;
        }
        if (!write_all(file.get(), bytes) || !FlushFileBuffers(file.get()) || !file.close()) {
            DeleteFileW(staging.c_str());
            return CreateOutcome::failed;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name exists, so exactly one
    // racing creator wins and the file appears complete.
    if (MoveFileExW(staging.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return CreateOutcome::created;
    }
    const DWORD error = GetLastError();
    DeleteFileW(staging.c_str());
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CreateOutcome::already_exists
                                                                       : CreateOutcome::failed;
}

bool create_empty_file_flushed(const std::filesystem::path& path) {
    Handle file(open_for_writing(path, CREATE_ALWAYS));
    return file.valid() && FlushFileBuffers(file.get()) && file.close();
}

std::expected<void, FileError> delete_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) {
        return std::unexpected(is_missing_error(GetLastError(), path) ? FileError::missing : FileError::other);
    }
    return {};
}

}  // namespace kelo::platform
