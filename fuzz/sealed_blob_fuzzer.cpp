// The sealed-file blob reader and the sealing that writes blobs: any bytes, with a real desktop
// keyring (the run needs scripts/with-keyring.sh, whose bus it uses) holding a master key
// chosen here, and a key file holding another. The blob format is modelled here from its
// description (a "kseal" header naming the key, a nonce, XChaCha20-Poly1305 with the header as
// authenticated data, under the keyed BLAKE2b hash of the machine identity), so that both
// kinds of blob are made and read independently of the code under test:
// - bytes that were not sealed here never open, and a session file holding them is reported
//   with the sealing failure, never read;
// - bytes sealed here are a keyring blob that the model opens to them, and that opens to them;
//   any one byte of it changed, or its header relabelled as the key file's, makes it fail;
// - a keyring blob, a key-file blob and a key-file blob of the earlier format without a header,
//   each made by the model, open to the bytes; relabelled, they fail.
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_client.h"
#include "platform/environment.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string unseal_failed = "Windows 安全存储操作失败";
constexpr std::string_view derivation_context = "kelo user seal v1";
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 24;

Bytes file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine identity as the sealing service reads it: the first of the two usual files that
// holds anything once trailing line ends and spaces are dropped.
Bytes machine_identity() {
    for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        Bytes content = file_bytes(source);
        while (!content.empty() && (content.back() == '\n' || content.back() == ' ' || content.back() == '\r')) {
            content.pop_back();
        }
        if (!content.empty()) {
            return content;
        }
    }
    return {};
}

// The model of the format, under two known master keys.
struct Model {
    Bytes keyring_key;
    Bytes file_key;

    Bytes sealing_key(const Bytes& master) const {
        const Bytes machine = machine_identity();
        KELO_FUZZ_CHECK(!machine.empty(), "the machine has an identity");
        Bytes key(key_size);
        crypto_generichash_state state;
        crypto_generichash_init(&state, master.data(), master.size(), key.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(derivation_context.data()),
                                  derivation_context.size());
        crypto_generichash_update(&state, machine.data(), machine.size());
        crypto_generichash_final(&state, key.data(), key.size());
        return key;
    }

    // A blob sealed under `master` with `header` (empty: the earlier format).
    Bytes seal(const Bytes& master, const std::string& header, std::span<const std::uint8_t> plain) const {
        const Bytes key = sealing_key(master);
        Bytes blob(header.begin(), header.end());
        blob.resize(header.size() + nonce_size + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
        unsigned char* nonce = blob.data() + header.size();
        randombytes_buf(nonce, nonce_size);
        unsigned long long written = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + nonce_size, &written, plain.data(), plain.size(),
                                                   reinterpret_cast<const unsigned char*>(header.data()),
                                                   header.size(), nullptr, nonce, key.data());
        return blob;
    }

    // What a blob with a 6-byte header opens to under `master`, or none.
    std::optional<Bytes> open(const Bytes& master, const Bytes& blob) const {
        constexpr std::size_t header_size = 6;
        if (blob.size() < header_size + nonce_size + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
            return std::nullopt;
        }
        const Bytes key = sealing_key(master);
        Bytes plain(blob.size() - header_size - nonce_size - crypto_aead_xchacha20poly1305_ietf_ABYTES);
        unsigned long long written = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr,
                                                       blob.data() + header_size + nonce_size,
                                                       blob.size() - header_size - nonce_size, blob.data(),
                                                       header_size, blob.data() + header_size, key.data()) != 0) {
            return std::nullopt;
        }
        return plain;
    }
};

// 32 random printable bytes, so that the keyring's command-line tool can store them as they are.
Bytes printable_key() {
    constexpr char digits[] = "0123456789abcdef";
    Bytes key(key_size);
    for (auto& byte : key) {
        byte = static_cast<std::uint8_t>(digits[randombytes_uniform(16)]);
    }
    return key;
}

struct Sealing {
    Sealing() {
        KELO_FUZZ_CHECK(sodium_init() >= 0, "libsodium starts");
        const char* bus = std::getenv("KELO_TEST_SECRET_SERVICE_BUS");
        KELO_FUZZ_CHECK(bus != nullptr && bus[0] != '\0',
                        "a test keyring's bus is named (run this target under scripts/with-keyring.sh)");
        KELO_FUZZ_CHECK(kelo::platform::set_environment_variable("DBUS_SESSION_BUS_ADDRESS", bus),
                        "the session bus can be set");
        model.keyring_key = printable_key();
        model.file_key = printable_key();
        const std::string attributes =
            std::string(" xdg:schema ") + kelo::fuzz::application_id + " purpose sealing-master-key";
        // Clearing finds nothing in a fresh keyring and says so with its status; only storing counts.
        const std::string store = "secret-tool clear" + attributes + "; printf %s " +
                                  std::string(model.keyring_key.begin(), model.keyring_key.end()) +
                                  " | secret-tool store --label=fuzz" + attributes;
        KELO_FUZZ_CHECK(std::system(store.c_str()) == 0, "the keyring takes the master key");
        const auto key_dir = client.home.config_home() / "user-seal";
        std::filesystem::create_directories(key_dir);
        std::ofstream(key_dir / "master.key", std::ios::binary)
            .write(reinterpret_cast<const char*>(model.file_key.data()), key_size);
        std::filesystem::permissions(key_dir / "master.key", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write);
    }
    kelo::fuzz::FuzzClient client;
    Model model;
};

bool opens_to(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> plain) {
    const auto opened = kelo::storage::unprotect(blob);
    return opened && std::equal(opened->begin(), opened->end(), plain.begin(), plain.end());
}

bool refused(std::span<const std::uint8_t> blob) {
    const auto opened = kelo::storage::unprotect(blob);
    return !opened && opened.error() == unseal_failed;
}

Bytes relabelled(Bytes blob, char letter) {
    blob[5] = static_cast<std::uint8_t>(letter);
    return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Sealing sealing;
    const Model& model = sealing.model;
    const std::span<const std::uint8_t> bytes(data, size);

    KELO_FUZZ_CHECK(refused(bytes), "bytes not sealed here do not open");
    auto file = kelo::storage::store_file_path(*sealing.client.paths, kelo::storage::session_file_name);
    KELO_FUZZ_CHECK(file && kelo::storage::replace_file(*file, bytes), "the session file can be written");
    const auto stored = kelo::storage::load_stored_session(*sealing.client.paths);
    KELO_FUZZ_CHECK(!stored && stored.error() == unseal_failed, "a session file not sealed here is not read");

    const auto sealed = kelo::storage::protect(bytes, *file);
    KELO_FUZZ_CHECK(sealed.has_value(), "any bytes can be sealed");
    const Bytes blob = *sealed;
    KELO_FUZZ_CHECK(std::string(blob.begin(), blob.begin() + 6) == "ksealK", "the keyring's key seals");
    const auto modelled = model.open(model.keyring_key, blob);
    KELO_FUZZ_CHECK(modelled && std::equal(modelled->begin(), modelled->end(), bytes.begin(), bytes.end()),
                    "the model opens what was sealed");
    KELO_FUZZ_CHECK(opens_to(blob, bytes), "sealed bytes open to themselves");
    KELO_FUZZ_CHECK(refused(relabelled(blob, 'F')), "a keyring blob never opens as a key-file blob");
    if (size > 0) {
        Bytes altered = blob;
        altered[data[0] % altered.size()] ^= static_cast<std::uint8_t>(1u << (data[size - 1] % 8));
        KELO_FUZZ_CHECK(refused(altered), "an altered blob does not open");
    }

    const Bytes by_keyring = model.seal(model.keyring_key, "ksealK", bytes);
    const Bytes by_file = model.seal(model.file_key, "ksealF", bytes);
    const Bytes earlier = model.seal(model.file_key, "", bytes);
    KELO_FUZZ_CHECK(opens_to(by_keyring, bytes), "a keyring blob of the format opens");
    KELO_FUZZ_CHECK(opens_to(by_file, bytes), "a key-file blob opens with the key file");
    KELO_FUZZ_CHECK(opens_to(earlier, bytes), "a blob of the earlier format opens with the key file");
    KELO_FUZZ_CHECK(refused(relabelled(by_file, 'K')), "a key-file blob never opens as a keyring blob");
    KELO_FUZZ_CHECK(refused(model.seal(model.file_key, "ksealK", bytes)), "the key file's key never opens a keyring blob");
    if (size > 0) {
        Bytes altered = by_file;
        altered[data[size - 1] % altered.size()] ^= static_cast<std::uint8_t>(1u << (data[0] % 8));
        KELO_FUZZ_CHECK(refused(altered), "an altered key-file blob does not open");
    }
    return 0;
}
