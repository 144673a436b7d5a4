// Whole-file operations on Linux, on plain descriptors so that interrupted calls can be
// retried and a new file can be published atomically with link(2).
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/random.h"

namespace kelo::platform {
namespace {

// Closes the descriptor when the scope ends unless it was closed explicitly before.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close reported an error (a deferred write failure).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool sync_retrying(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Makes a finished link durable; a failure here leaves the file itself intact, so it is not
// reported.
void sync_directory(const std::filesystem::path& directory) {
    Descriptor dir(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        sync_retrying(dir.get());
    }
}

// Writes, flushes and closes a file that this call has just created exclusively; removes it
// again if any step fails, so that no half-written file is left behind under that name.
bool fill_new_file(int raw_fd, const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    Descriptor fd(raw_fd);
    const bool ok = write_all(fd.get(), bytes) && sync_retrying(fd.get()) && fd.close();
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

CreateOutcome create_directly_exclusive(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? CreateOutcome::already_exists : CreateOutcome::failed;
    }
    return fill_new_file(fd, path, bytes) ? CreateOutcome::created : CreateOutcome::failed;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_whole_file(const std::filesystem::path& path) {
    // Non-blocking open so that a pipe in the file's place cannot hang the caller.
    Descriptor fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return std::unexpected(errno == ENOENT ? FileError::missing : FileError::other);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected(FileError::other);
    }
    std::vector<std::uint8_t> content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(FileError::other);
        }
        if (got == 0) {
            return content;
        }
        content.insert(content.end(), buffer, buffer + got);
    }
}

bool replace_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return false;
    }
    return write_all(fd.get(), bytes) && fd.close();
}

CreateOutcome create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // The content goes into a uniquely named sibling first and is then linked under the real
    // name: link(2) fails if the name exists, so exactly one racing creator wins, and the file
    // is complete from the moment its name appears.
    const auto suffix = random_16_bytes();
    if (!suffix) {
        return CreateOutcome::failed;
    }
    const std::filesystem::path staging =
        path.parent_path() / ("." + path.filename().string() + "." + hex(*suffix) + ".new");
    const int staging_fd = open_retrying(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (staging_fd < 0) {
        return CreateOutcome::failed;
    }
    if (!fill_new_file(staging_fd, staging, bytes)) {
        return CreateOutcome::failed;
    }
    const int linked = ::link(staging.c_str(), path.c_str());
    const int link_error = errno;
    ::unlink(staging.c_str());
    if (linked == 0) {
        sync_directory(path.parent_path());
        return CreateOutcome::created;
    }
    if (link_error == EEXIST) {
        return CreateOutcome::already_exists;
    }
    // File systems without hard links still offer an exclusive create; the file is then
    // briefly visible while it is being written.
    if (link_error == EPERM || link_error == EOPNOTSUPP || link_error == ENOSYS) {
        return create_directly_exclusive(path, bytes);
    }
    return CreateOutcome::failed;
}

bool create_empty_file_flushed(const std::filesystem::path& path) {
    Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return false;
    }
    return sync_retrying(fd.get()) && fd.close();
}

std::expected<void, FileError> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(errno == ENOENT ? FileError::missing : FileError::other);
    }
    return {};
}

}  // namespace kelo::platform
