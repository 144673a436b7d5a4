// The temporary home: a uniquely named folder under the system's temporary directory.
#include "tests/support/temp_home.h"

#include <stdexcept>
#include <system_error>

#include "platform/random.h"

namespace kelo::test {
namespace {

std::string random_suffix() {
    const auto bytes = platform::random_16_bytes();
    if (!bytes) {
        throw std::runtime_error("no random bytes for a temporary home");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text.push_back(digits[(*bytes)[i] >> 4]);
        text.push_back(digits[(*bytes)[i] & 0x0f]);
    }
    return text;
}

}  // namespace

TempHome::TempHome() {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) {
        throw std::runtime_error("no temporary directory");
    }
    // create_directory reports false for a name that already exists, so a name is never shared.
    for (int attempt = 0; attempt < 8 && root_.empty(); ++attempt) {
        const auto candidate = base / ("kelo-home-" + random_suffix());
        if (std::filesystem::create_directory(candidate, error)) {
            root_ = candidate;
        }
    }
    if (root_.empty()) {
        throw std::runtime_error("cannot create a temporary home");
    }
    save_user_folders();
    activate();
}

TempHome::~TempHome() {
    restore_user_folders();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
}

}  // namespace kelo::test
