// The sealing service on Linux, standing in for the Data Protection API: XChaCha20-Poly1305
// under a key derived from a per-user master key and this machine's identity.
//
// The master key is 32 random bytes kept in the desktop keyring (the Secret Service, see
// secret_service_key.h), created there on first use and, once found, kept in memory for the
// rest of the process in libsodium's guarded allocation (locked into memory, left out of core
// dumps and inaccessible while unused). A keyring that does not answer (no session bus yet,
// a daemon slower than the answer limit) or is locked is asked again by a later operation,
// after a back-off that grows from one second to half a minute while it stays away; it is
// never prompted. Where no Secret Service answers and nothing says the keyring was ever used,
// the master key is the key file $XDG_CONFIG_HOME/user-seal/master.key instead (the XDG
// default ~/.config when the variable is unset or relative; a directory of mode 0700 and a
// file of mode 0600 created on first use), and the process says so once on standard error.
// Either key lives apart from the application's data directory, so a copied data directory
// carries no key with it. The sealing key is the keyed BLAKE2b hash of the machine identity
// (/etc/machine-id) under the master key, so a blob opens only for the same user on the same
// machine.
//
// A sealed blob is a 6-byte header ("kseal" and 'K' for the keyring's key or 'F' for the key
// file's), the 24-byte nonce, the ciphertext and its 16-byte tag; the header is authenticated
// with the ciphertext. A blob names its key, so one sealed under the keyring is never tried
// with the key file, nor is a key made to open it: while the keyring is unreachable it simply
// does not open. Once the keyring is known to be in use (this process found the key there or
// saw it locked away, was given a keyring blob to open, or is sealing a blob for a store that
// holds one), nothing is sealed with the key file any more: while the keyring is away sealing
// fails instead, so the device identity and the session never move from the keyring into a
// file that anyone with the user's files can read. Blobs of the earlier format, the nonce,
// ciphertext and tag with no header, were all sealed with the key file and still open with it.
// Anything altered, truncated or sealed under another key fails to open.
#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sodium.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/linux/secret_service_key.h"
#include "platform/seal.h"

namespace kelo::platform {
namespace {

constexpr std::string_view key_directory_name = "user-seal";
constexpr std::string_view key_file_name = "master.key";
// Separates this use of the master key from any other use it might be put to later.
constexpr std::string_view derivation_context = "kelo user seal v1";

// Key bytes in libsodium's guarded allocation: locked into memory, left out of core dumps,
// fenced by inaccessible pages, and wiped when freed at the end of their scope. A failed
// allocation leaves them unusable, and the operation that needed them fails.
class KeyBytes {
public:
    static constexpr std::size_t size = linux_keyring::master_key_size;

    KeyBytes() : bytes_(static_cast<unsigned char*>(sodium_malloc(size))) {}
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() {
        if (bytes_ != nullptr) {
            sodium_free(bytes_);
        }
    }

    bool usable() const { return bytes_ != nullptr; }
    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }
    std::span<unsigned char, size> span() { return std::span<unsigned char, size>(bytes_, size); }

    // Makes the bytes inaccessible until `expose` is called, for a key kept between uses.
    void hide() { sodium_mprotect_noaccess(bytes_); }
    void expose() { sodium_mprotect_readwrite(bytes_); }

private:
    unsigned char* bytes_;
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
    const bool fits = content->size() == KeyBytes::size;
    if (fits) {
        std::copy(content->begin(), content->end(), key.data());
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
    if (!fresh.usable()) {
        return false;
    }
    randombytes_buf(fresh.data(), KeyBytes::size);
    if (create_new_file(file, std::span<const std::uint8_t>(fresh.data(), KeyBytes::size)) == CreateOutcome::failed) {
        return false;
    }
    return read_master_key(file, key, missing);
}

std::optional<std::vector<std::uint8_t>> read_machine_identity() {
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

// The machine identity does not change while the system runs, so it is read once, when first
// found, rather than for every blob; until it is found every call looks again.
std::optional<std::vector<std::uint8_t>> machine_identity() {
    static std::mutex mutex;
    static std::optional<std::vector<std::uint8_t>> known;
    std::lock_guard lock(mutex);
    if (!known) {
        known = read_machine_identity();
    }
    return known;
}

// The keyring's master key as this process knows it. Once found it is kept and never asked
// for again. A keyring that answers without a key is asked again by the next operation that
// needs it; one that does not answer, or keeps the key locked, is asked again once a back-off
// has passed, which doubles from one second up to half a minute while it stays away. A
// damaged entry is kept as the answer: it may hold what opens the files sealed so far.
class KeyringKey {
public:
    enum class State { unasked, found, absent, unreachable, locked, damaged };

    // Copies the keyring's master key into `key`; when `create` is set and the keyring holds
    // none yet, makes one there first. Returns the state that decided it.
    State get(bool create, KeyBytes& key) {
        std::lock_guard lock(mutex_);
        if (!master_.usable() || !key.usable()) {
            return State::unreachable;
        }
        if (state_ != State::found && state_ != State::damaged && !waiting(std::chrono::steady_clock::now())) {
            ask(create);
        }
        if (state_ == State::found) {
            master_.expose();
            std::memcpy(key.data(), master_.data(), KeyBytes::size);
            master_.hide();
        }
        return state_;
    }

    // Whether the keyring has sealed this user's files: nothing may then be sealed with the
    // key file.
    bool in_use() {
        std::lock_guard lock(mutex_);
        return in_use_;
    }

    void note_in_use() {
        std::lock_guard lock(mutex_);
        in_use_ = true;
    }

private:
    static constexpr std::chrono::milliseconds first_backoff{1000};
    static constexpr std::chrono::milliseconds longest_backoff{30000};

    // Whether an earlier answer of a keyring that is away still holds at `now`.
    bool waiting(std::chrono::steady_clock::time_point now) const {
        return (state_ == State::unreachable || state_ == State::locked) && now < retry_at_;
    }

    void ask(bool create) {
        master_.expose();
        auto outcome = linux_keyring::find_master_key(master_.span());
        if (outcome == linux_keyring::KeyringOutcome::absent && create) {
            KeyBytes fresh;
            if (!fresh.usable()) {
                outcome = linux_keyring::KeyringOutcome::unreachable;
            } else {
                randombytes_buf(fresh.data(), KeyBytes::size);
                outcome = linux_keyring::create_master_key(fresh.span(), master_.span());
                // A keyring that took the key and then shows none is not to be trusted with another.
                if (outcome == linux_keyring::KeyringOutcome::absent) {
                    outcome = linux_keyring::KeyringOutcome::unreachable;
                }
            }
        }
        if (outcome != linux_keyring::KeyringOutcome::found) {
            sodium_memzero(master_.data(), KeyBytes::size);
        }
        master_.hide();
        settle(outcome);
    }

    void settle(linux_keyring::KeyringOutcome outcome) {
        switch (outcome) {
        case linux_keyring::KeyringOutcome::found: state_ = State::found; break;
        case linux_keyring::KeyringOutcome::absent: state_ = State::absent; break;
        case linux_keyring::KeyringOutcome::damaged: state_ = State::damaged; break;
        case linux_keyring::KeyringOutcome::locked: state_ = State::locked; break;
        case linux_keyring::KeyringOutcome::unreachable: state_ = State::unreachable; break;
        }
        if (state_ == State::found || state_ == State::locked || state_ == State::damaged) {
            in_use_ = true;
        }
        if (state_ == State::unreachable || state_ == State::locked) {
            retry_at_ = std::chrono::steady_clock::now() + backoff_;
            backoff_ = std::min(backoff_ * 2, longest_backoff);
        } else {
            backoff_ = first_backoff;
        }
    }

    std::mutex mutex_;
    State state_ = State::unasked;
    KeyBytes master_;
    std::chrono::steady_clock::time_point retry_at_;
    std::chrono::milliseconds backoff_ = first_backoff;
    bool in_use_ = false;
};

KeyringKey& keyring_key() {
    static KeyringKey instance;
    return instance;
}

// Said once per process, when it first seals with the key file.
void announce_key_file() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto config = config_directory();
        const std::string file =
            config ? (*config / key_directory_name / key_file_name).string() : std::string(key_file_name);
        std::fprintf(stderr, "%s%s\n", linux_keyring::keyring_fallback_notice, file.c_str());
    });
}

// The blob header: the magic and which master key sealed the blob.
constexpr std::array<unsigned char, 5> blob_magic = {'k', 's', 'e', 'a', 'l'};
enum class KeySource : unsigned char { keyring = 'K', key_file = 'F' };
constexpr std::size_t header_size = blob_magic.size() + 1;

std::array<unsigned char, header_size> header_for(KeySource source) {
    std::array<unsigned char, header_size> header{};
    std::copy(blob_magic.begin(), blob_magic.end(), header.begin());
    header.back() = static_cast<unsigned char>(source);
    return header;
}

// Whether `blob` begins with the header of a blob sealed under `source`.
bool names_key(std::span<const std::uint8_t> blob, KeySource source) {
    return blob.size() >= header_size && std::equal(blob_magic.begin(), blob_magic.end(), blob.begin()) &&
           blob[blob_magic.size()] == static_cast<unsigned char>(source);
}

// The master key that opens blobs of `source`. Opening never creates a key: without one
// nothing sealed under it can exist.
bool opening_master_key(KeySource source, KeyBytes& master) {
    if (source == KeySource::keyring) {
        return keyring_key().get(false, master) == KeyringKey::State::found;
    }
    return load_master_key(false, master);
}

bool derive_sealing_key(const KeyBytes& master, KeyBytes& key) {
    const auto machine = machine_identity();
    if (!machine || !master.usable() || !key.usable()) {
        return false;
    }
    crypto_generichash_state state;
    const bool ok = crypto_generichash_init(&state, master.data(), KeyBytes::size, KeyBytes::size) == 0 &&
                    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(derivation_context.data()),
                                              derivation_context.size()) == 0 &&
                    crypto_generichash_update(&state, machine->data(), machine->size()) == 0 &&
                    crypto_generichash_final(&state, key.data(), KeyBytes::size) == 0;
    sodium_memzero(&state, sizeof state);
    return ok;
}

std::unexpected<std::string> failure() { return std::unexpected(std::string(seal_failed_message)); }

constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Opens nonce, ciphertext and tag under the key of `source`, with `header` as the
// authenticated data (empty for the earlier format).
std::optional<std::vector<std::uint8_t>> open_body(KeySource source, std::span<const std::uint8_t> header,
                                                   std::span<const std::uint8_t> body) {
    if (body.size() < nonce_size + tag_size) {
        return std::nullopt;
    }
    KeyBytes master;
    KeyBytes key;
    if (!opening_master_key(source, master) || !derive_sealing_key(master, key)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(body.size() - nonce_size - tag_size);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.empty() ? nullptr : plain.data(), &written, nullptr,
                                                   body.data() + nonce_size, body.size() - nonce_size,
                                                   header.empty() ? nullptr : header.data(), header.size(),
                                                   body.data(), key.data()) != 0 ||
        written != plain.size()) {
        sodium_memzero(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain) {
    return seal(plain, {});
}

std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain,
                                                           std::span<const std::vector<std::uint8_t>> companions) {
    if (!sodium_ready()) {
        return failure();
    }
    if (std::any_of(companions.begin(), companions.end(),
                    [](const std::vector<std::uint8_t>& blob) { return names_key(blob, KeySource::keyring); })) {
        keyring_key().note_in_use();
    }
    KeyBytes master;
    KeySource source = KeySource::keyring;
    switch (keyring_key().get(true, master)) {
    case KeyringKey::State::found: break;
    case KeyringKey::State::unreachable:
        // The key file stands in only for a keyring that this user's files never used.
        if (keyring_key().in_use()) {
            return failure();
        }
        source = KeySource::key_file;
        if (!load_master_key(true, master)) {
            return failure();
        }
        announce_key_file();
        break;
    // A locked keyring holds the key that sealed the files so far, and a damaged entry may:
    // neither is replaced or passed over.
    default: return failure();
    }
    KeyBytes key;
    if (!derive_sealing_key(master, key)) {
        return failure();
    }
    const auto header = header_for(source);
    std::vector<std::uint8_t> blob(header_size + nonce_size + plain.size() + tag_size);
    std::copy(header.begin(), header.end(), blob.begin());
    unsigned char* nonce = blob.data() + header_size;
    randombytes_buf(nonce, nonce_size);
    unsigned long long written = 0;
    // libsodium accepts a null message pointer only together with a zero length.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + nonce_size, &written, plain.empty() ? nullptr : plain.data(),
                                                   plain.size(), header.data(), header.size(), nullptr, nonce,
                                                   key.data()) != 0 ||
        written != plain.size() + tag_size) {
        return failure();
    }
    return blob;
}

std::expected<std::vector<std::uint8_t>, std::string> unseal(std::span<const std::uint8_t> sealed) {
    if (!sodium_ready()) {
        return failure();
    }
    if (sealed.size() >= header_size && std::equal(blob_magic.begin(), blob_magic.end(), sealed.begin())) {
        const auto source = static_cast<KeySource>(sealed[blob_magic.size()]);
        if (source == KeySource::keyring || source == KeySource::key_file) {
            if (auto plain = open_body(source, sealed.first(header_size), sealed.subspan(header_size))) {
                return std::move(*plain);
            }
        }
    }
    // A blob of the earlier format has no header; its random nonce may start like one (about
    // one blob in 10^14), so a blob that did not open under its header is tried this way too.
    // Only the key file's key can open it: the keyring never sealed that format.
    if (auto plain = open_body(KeySource::key_file, {}, sealed)) {
        return std::move(*plain);
    }
    // A keyring blob that did not open (the keyring away, or without its key) still shows
    // that the keyring sealed this user's files.
    if (names_key(sealed, KeySource::keyring)) {
        keyring_key().note_in_use();
    }
    return failure();
}

void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace kelo::platform
