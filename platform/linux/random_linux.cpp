// The system random service on Linux: getrandom(2), retried when a signal interrupts it.
#include <cerrno>
#include <sys/random.h>

#include "platform/random.h"

namespace kelo::platform {

std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(std::string(random_unavailable_message));
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace kelo::platform
