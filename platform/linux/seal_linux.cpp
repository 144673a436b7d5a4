// The sealing service on Linux, standing in for the Data Protection API: XChaCha20-Poly1305
// under a key derived from a per-user master key and this machine's identity.
//
// The master key is 32 random bytes in $XDG_CONFIG_HOME/user-seal/master.key (the XDG
// default ~/.config when the variable is unset or relative), a directory of mode 0700 and a
// file of mode 0600 created on first use. It lives apart from the application's data
// directory, so a copied data directory carries no key with it. The sealing key is the keyed
// BLAKE2b hash of the machine identity (/etc/machine-id) under the master key, so a blob
// opens only for the same user on the same machine. A sealed blob is the 24-byte nonce
// followed by the ciphertext and its 16-byte tag; anything altered, truncated or sealed under
// another key fails to open.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sodium.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/seal.h"

namespace kelo::platform {
namespace {

constexpr std::string_view key_directory_name = "user-seal";
constexpr std::string_view key_file_name = "master.key";
// Separates this use of the master key from any other use it might be put to later.
constexpr std::string_view derivation_context = "kelo user seal v1";

// Key bytes that are wiped when they go out of scope.
struct KeyBytes {
    unsigned char bytes[32];
    KeyBytes() = default;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() { sodium_memzero(bytes, sizeof bytes); }
};

bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    // Without HOME the account database still knows the user's home.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> config_directory() {
    // The XDG rules ignore a relative path in the variable.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    const auto home = home_directory();
    return home ? std::optional(*home / ".config") : std::nullopt;
}

// The key directory, created with mode 0700 when missing (its parents with the usual mode).
std::optional<std::filesystem::path> key_directory() {
    const auto config = config_directory();
    if (!config) {
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::create_directories(*config, error);
    const std::filesystem::path directory = *config / key_directory_name;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!std::filesystem::is_directory(directory, error)) {
        return std::nullopt;
    }
    return directory;
}

// Reads the master key file: false with `missing` set when there is none, false alone when
// it cannot be read or does not hold exactly one key.
bool read_master_key(const std::filesystem::path& file, KeyBytes& key, bool& missing) {
    auto content = read_whole_file(file);
    missing = !content && content.error() == FileError::missing;
    if (!content) {
        return false;
    }
    const bool fits = content->size() == sizeof key.bytes;
    if (fits) {
        std::copy(content->begin(), content->end(), key.bytes);
    }
    sodium_memzero(content->data(), content->size());
    return fits;
}

// Reads the master key; when `create` is set and there is none yet, makes one first. Racing
// first users publish through an exclusive create, so all of them end up with the one key
// that won. A damaged key file is never replaced.
bool load_master_key(bool create, KeyBytes& key) {
    const auto directory = key_directory();
    if (!directory) {
        return false;
    }
    const std::filesystem::path file = *directory / key_file_name;
    bool missing = false;
    if (read_master_key(file, key, missing)) {
        return true;
    }
    if (!create || !missing) {
        return false;
    }
    KeyBytes fresh;
    randombytes_buf(fresh.bytes, sizeof fresh.bytes);
    if (create_new_file(file, std::span<const std::uint8_t>(fresh.bytes, sizeof fresh.bytes)) ==
        CreateOutcome::failed) {
        return false;
    }
    return read_master_key(file, key, missing);
}

std::optional<std::vector<std::uint8_t>> machine_identity() {
    for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto content = read_whole_file(source);
        if (!content) {
            continue;
        }
        while (!content->empty() && (content->back() == '\n' || content->back() == ' ' || content->back() == '\r')) {
            content->pop_back();
        }
        if (!content->empty()) {
            return std::move(*content);
        }
    }
    return std::nullopt;
}

bool sealing_key(bool create, KeyBytes& key) {
    if (!sodium_ready()) {
        return false;
    }
    const auto machine = machine_identity();
    if (!machine) {
        return false;
    }
    KeyBytes master;
    if (!load_master_key(create, master)) {
        return false;
    }
    crypto_generichash_state state;
    const bool ok = crypto_generichash_init(&state, master.bytes, sizeof master.bytes, sizeof key.bytes) == 0 &&
                    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(derivation_context.data()),
                                              derivation_context.size()) == 0 &&
                    crypto_generichash_update(&state, machine->data(), machine->size()) == 0 &&
                    crypto_generichash_final(&state, key.bytes, sizeof key.bytes) == 0;
    sodium_memzero(&state, sizeof state);
    return ok;
}

std::unexpected<std::string> failure() { return std::unexpected(std::string(seal_failed_message)); }

constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain) {
    KeyBytes key;
    if (!sealing_key(true, key)) {
        return failure();
    }
    std::vector<std::uint8_t> blob(nonce_size + plain.size() + tag_size);
    randombytes_buf(blob.data(), nonce_size);
    unsigned long long written = 0;
    // libsodium accepts a null message pointer only together with a zero length.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + nonce_size, &written,
                                                   plain.empty() ? nullptr : plain.data(), plain.size(), nullptr, 0,
                                                   nullptr, blob.data(), key.bytes) != 0 ||
        written != plain.size() + tag_size) {
        return failure();
    }
    return blob;
}

std::expected<std::vector<std::uint8_t>, std::string> unseal(std::span<const std::uint8_t> sealed) {
    if (sealed.size() < nonce_size + tag_size) {
        return failure();
    }
    KeyBytes key;
    // Opening never creates a master key: without one nothing sealed here can exist.
    if (!sealing_key(false, key)) {
        return failure();
    }
    std::vector<std::uint8_t> plain(sealed.size() - nonce_size - tag_size);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.empty() ? nullptr : plain.data(), &written, nullptr,
                                                   sealed.data() + nonce_size, sealed.size() - nonce_size, nullptr, 0,
                                                   sealed.data(), key.bytes) != 0 ||
        written != plain.size()) {
        sodium_memzero(plain.data(), plain.size());
        return failure();
    }
    return plain;
}

}  // namespace kelo::platform
