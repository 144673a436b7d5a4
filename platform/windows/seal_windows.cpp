// The sealing service on Windows: the Data Protection API, bound to the current user (no
// machine-wide flag), with no description, no extra entropy and no prompt.
#include <windows.h>

#include <dpapi.h>

#include <limits>

#include "platform/seal.h"

namespace kelo::platform {
namespace {

// The output buffer the system allocated; released with LocalFree, after wiping it when it
// holds plain bytes.
class SystemBlob {
public:
    SystemBlob() = default;
    SystemBlob(const SystemBlob&) = delete;
    SystemBlob& operator=(const SystemBlob&) = delete;
    ~SystemBlob() {
        if (blob.pbData != nullptr) {
            if (wipe) {
                SecureZeroMemory(blob.pbData, blob.cbData);
            }
            LocalFree(blob.pbData);
        }
    }

    DATA_BLOB blob{0, nullptr};
    bool wipe = false;
};

enum class Direction { protect, unprotect };

std::expected<std::vector<std::uint8_t>, std::string> run(Direction direction, std::span<const std::uint8_t> input) {
    const auto failure = [] { return std::unexpected(std::string(seal_failed_message)); };
    if (input.size() > std::numeric_limits<DWORD>::max()) {
        return failure();
    }
    // The call gets a buffer of its own: the API takes a non-const pointer. An empty input is
    // a blob of length zero that still points at valid memory.
    std::vector<BYTE> copy(input.begin(), input.end());
    BYTE no_bytes = 0;
    DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.empty() ? &no_bytes : copy.data()};
    SystemBlob out;
    out.wipe = direction == Direction::unprotect;
    const BOOL ok = direction == Direction::protect
                        ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                             &out.blob);
    if (direction == Direction::protect && !copy.empty()) {
        SecureZeroMemory(copy.data(), copy.size());
    }
    // The error code is deliberately dropped: only the fixed sentence is reported.
    if (!ok || out.blob.pbData == nullptr) {
        return failure();
    }
    return std::vector<std::uint8_t>(out.blob.pbData, out.blob.pbData + out.blob.cbData);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain) {
    return run(Direction::protect, plain);
}

// One key seals every blob of the user, so the blobs kept with a new one change nothing.
std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain,
                                                           std::span<const std::vector<std::uint8_t>>) {
    return seal(plain);
}

std::expected<std::vector<std::uint8_t>, std::string> unseal(std::span<const std::uint8_t> sealed) {
    return run(Direction::unprotect, sealed);
}

void wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace kelo::platform
