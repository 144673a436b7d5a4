// The sealing service with the key file (the temporary home reaches no keyring): round trips,
// the per-user master key and its first creation, blobs of the earlier headerless format, and
// blobs that must not open (another key, altered, truncated). The keyring's side is in
// seal_keyring_test.cpp.
#include "platform/seal.h"

#include <atomic>
#include <cstring>
#include <sodium.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/storage/store_test_fixture.h"

namespace kelo::platform {
namespace {

using storage::testing::bytes_of;
using storage::testing::file_bytes;
using storage::testing::write_bytes;

// GoogleTest builds a new fixture object for each test, so every test starts with its own TempHome
// and creates or plants its own key file. The tests call seal() and unseal() in this process, not
// through a helper program.
class SealTest : public ::testing::Test {
protected:
    std::filesystem::path key_dir() const { return home.config_home() / "user-seal"; }
    std::filesystem::path key_file() const { return key_dir() / "master.key"; }

    test::TempHome home;
};

// A blob as the earlier sealing code wrote it, made here independently of the code under
// test: the 24-byte nonce, then XChaCha20-Poly1305 without associated data under the keyed
// BLAKE2b of "kelo user seal v1" and the machine identity, keyed with the key file's bytes.
std::vector<std::uint8_t> headerless_blob(const std::vector<std::uint8_t>& master, std::span<const std::uint8_t> nonce,
                                          std::string_view plain) {
    // The hash below takes the exact bytes of the machine identity, so a trailing newline left on
    // it would derive a different key and no blob made here would open.
    std::string machine = storage::testing::text_of(file_bytes("/etc/machine-id"));
    while (!machine.empty() && (machine.back() == '\n' || machine.back() == ' ' || machine.back() == '\r')) {
        machine.pop_back();
    }
    // The two parts are joined without a separator: 17 bytes of label, then the identity, which
    // makes 49 bytes for a 32-character id.
    const std::string input = "kelo user seal v1" + machine;
    unsigned char key[32];
    // The master key goes in as the BLAKE2b key, not as part of the message. The 32 bytes that
    // come out are the key size XChaCha20-Poly1305 takes. EXPECT is used because ASSERT can't be
    // used in a function that returns a value.
    EXPECT_EQ(crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                 master.data(), master.size()),
              0);
    // Nonce, ciphertext as long as the text, then the tag: the 36-character identity used below
    // gives 24 + 36 + 16 = 76 bytes.
    std::vector<std::uint8_t> blob(24 + plain.size() + 16);
    std::copy(nonce.begin(), nonce.end(), blob.begin());
    unsigned long long written = 0;
    // The nonce is read from the blob's own first 24 bytes, so it must be copied there before this
    // call. Ciphertext and tag go in right behind it.
    EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + 24, &written,
                                                         reinterpret_cast<const unsigned char*>(plain.data()),
                                                         plain.size(), nullptr, 0, nullptr, blob.data(), key),
              0);
    return blob;
}

TEST_F(SealTest, BlobsOfTheEarlierHeaderlessFormatOpenWithTheKeyFile) {
    // libsodium has to be initialised before its random generator is used here. It returns 1 when
    // that was already done, so any result from 0 up is good.
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::uint8_t> master(32);
    randombytes_buf(master.data(), master.size());
    std::filesystem::create_directories(key_dir());
    // The key is put in place before the first unseal(), so the blobs are opened with the very
    // bytes they were made from.
    write_bytes(key_file(), master);

    struct Case {
        const char* name;
        std::string nonce_start;
    };
    // A random nonce may begin like a header of today's format; such a blob still opens.
    const Case cases[] = {{"random nonce", ""}, {"nonce starting like a key-file header", "ksealF"},
                          {"nonce starting like a keyring header", "ksealK"}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> nonce(24);
        randombytes_buf(nonce.data(), nonce.size());
        // An empty start copies nothing and leaves the nonce random; "ksealF" replaces bytes 0 to
        // 5 and leaves the other 18 random.
        std::memcpy(nonce.data(), c.nonce_start.data(), c.nonce_start.size());
        const auto blob = headerless_blob(master, nonce, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff");
        // Read as a blob with a header, the two disguised ones would have their nonce taken from
        // bytes 6 to 29 and fail authentication. They open only if the headerless reading is tried
        // as well.
        const auto opened = unseal(blob);
        ASSERT_TRUE(opened.has_value()) << c.name;
        EXPECT_EQ(*opened, bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff")) << c.name;
    }
    // Opening them leaves the key file as it was and adds nothing beside it.
    EXPECT_EQ(file_bytes(key_file()), master);
}

TEST_F(SealTest, BlobsNameTheKeyFileAsTheirKeyAndBindTheirHeader) {
    const auto blob = seal(bytes_of("session"));
    ASSERT_TRUE(blob.has_value());
    // Header, nonce, the 7 bytes of "session" and the tag: 53 bytes.
    ASSERT_EQ(blob->size(), 6 + 24 + 7 + 16);
    EXPECT_EQ(storage::testing::text_of(std::span(*blob).first(6)), "ksealF");

    struct Change {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Change> changes;
    // What remains is 47 bytes in the headerless layout, nonce first, and the key file is present.
    // It must still be refused, or a header could be stripped unnoticed.
    changes.push_back({"header removed", {blob->begin() + 6, blob->end()}});
    auto keyring_named = *blob;
    // Byte 5 is the letter that names the key; the five before it are the magic.
    keyring_named[5] = 'K';
    changes.push_back({"keyring named instead", keyring_named});
    auto unknown = *blob;
    unknown[5] = 'X';
    changes.push_back({"unknown key named", unknown});
    auto no_magic = *blob;
    no_magic[0] = 'K';
    changes.push_back({"magic altered", no_magic});
    for (const auto& change : changes) {
        const auto opened = unseal(change.bytes);
        ASSERT_FALSE(opened.has_value()) << change.name;
        EXPECT_EQ(opened.error(), seal_failed_message) << change.name;
    }
}

TEST_F(SealTest, OpensWhatItSealedForEveryKindOfContent) {
    std::vector<std::uint8_t> large(70000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The product is cut to its low byte, so the pattern repeats every 256 bytes: i = 9 gives
        // 279, stored as 23.
        large[i] = static_cast<std::uint8_t>(i * 31);
    }
    // Empty content is a valid case: it must come back as an empty vector and not as an error.
    const std::vector<std::vector<std::uint8_t>> contents = {
        {}, {0x00}, bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"), bytes_of("会话"), large};
    for (const auto& plain : contents) {
        const auto blob = seal(plain);
        ASSERT_TRUE(blob.has_value()) << plain.size();
        const auto opened = unseal(*blob);
        ASSERT_TRUE(opened.has_value()) << plain.size();
        EXPECT_EQ(*opened, plain);
    }
}

TEST_F(SealTest, SealingTheSameBytesTwiceGivesDifferentBlobs) {
    const auto first = seal(bytes_of("same"));
    const auto second = seal(bytes_of("same"));
    ASSERT_TRUE(first && second);
    // With one key and one text, equal blobs would mean that a nonce had been repeated.
    EXPECT_NE(*first, *second);
}

TEST_F(SealTest, FirstUseCreatesAPrivateKeyOutsideTheDataDirectory) {
    ASSERT_FALSE(std::filesystem::exists(key_file()));
    ASSERT_TRUE(seal(bytes_of("x")).has_value());

    ASSERT_TRUE(std::filesystem::is_regular_file(key_file()));
    EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
    // The mask leaves out the set-id and sticky bits, so just the rwx bits are compared: 0700 here
    // and 0600 for the file.
    EXPECT_EQ(std::filesystem::status(key_dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(key_file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(home.data_home()));

    // Later uses keep the key.
    const auto key = file_bytes(key_file());
    ASSERT_TRUE(seal(bytes_of("y")).has_value());
    EXPECT_EQ(file_bytes(key_file()), key);
}

TEST_F(SealTest, WithoutXdgConfigHomeTheKeyLivesUnderHomeConfig) {
    ASSERT_TRUE(unset_environment_variable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(seal(bytes_of("x")).has_value());
    // The path is spelled out from the home's root because key_file() goes by home.config_home(),
    // not by the variable just unset.
    EXPECT_TRUE(std::filesystem::is_regular_file(home.root() / ".config" / "user-seal" / "master.key"));
}

TEST_F(SealTest, OpeningWithoutAKeyFailsAndCreatesNone) {
    const auto blob = seal(bytes_of("secret"));
    ASSERT_TRUE(blob.has_value());
    // The key goes away after a successful seal in the same process, so a key remembered in memory
    // would make the unseal() below succeed and the test fail.
    std::filesystem::remove(key_file());

    const auto opened = unseal(*blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), seal_failed_message);
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(SealTest, ABlobSealedUnderAnotherUsersKeyDoesNotOpen) {
    const auto blob = seal(bytes_of("secret"));
    ASSERT_TRUE(blob.has_value());
    {
        test::TempHome other_user;
        // Sealing here gives the second user a key of their own, so the refusal that follows comes
        // from a wrong key and not from a missing one.
        ASSERT_TRUE(seal(bytes_of("their own")).has_value());
        const auto opened = unseal(*blob);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), seal_failed_message);
    }
    // Back under the first user the blob opens again.
    home.activate();
    const auto opened = unseal(*blob);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, bytes_of("secret"));
}

TEST_F(SealTest, AlteredOrTruncatedBlobsDoNotOpen) {
    const auto blob = seal(bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    ASSERT_TRUE(blob.has_value());
    // The blob has 6 + 24 + 36 + 16 = 82 bytes, so size / 2 is byte 41, inside the ciphertext, and
    // size - 1 is byte 81, the end of the tag.
    const std::size_t size = blob->size();
    struct Damage {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Damage> damages;
    // Header 0-5, nonce 6-29, then ciphertext and tag.
    for (const std::size_t position :
         {std::size_t{0}, std::size_t{5}, std::size_t{6}, std::size_t{29}, std::size_t{30}, size / 2, size - 1}) {
        auto altered = *blob;
        // In the header this turns 'k' into 'j' at byte 0 and 'F' into 'G' at byte 5, so neither
        // the magic nor the key letter matches any more.
        altered[position] ^= 0x01;
        damages.push_back({"one bit flipped", altered});
    }
    damages.push_back({"last byte cut", {blob->begin(), blob->end() - 1}});
    damages.push_back({"half", {blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(size / 2)}});
    // 46 bytes is the length of a sealed empty text, so length alone can't rule this one out; its
    // last 16 bytes are ciphertext standing where the tag belongs.
    damages.push_back({"header, nonce and tag only", {blob->begin(), blob->begin() + 46}});
    // One byte below the smallest possible blob with a header.
    damages.push_back({"shorter than header, nonce and tag", {blob->begin(), blob->begin() + 45}});
    damages.push_back({"header alone", {blob->begin(), blob->begin() + 6}});
    damages.push_back({"empty", {}});
    auto extended = *blob;
    extended.push_back(0);
    damages.push_back({"byte appended", extended});

    for (const auto& damage : damages) {
        const auto opened = unseal(damage.bytes);
        ASSERT_FALSE(opened.has_value()) << damage.name;
        EXPECT_EQ(opened.error(), seal_failed_message) << damage.name;
    }
}

TEST_F(SealTest, ADamagedKeyFileFailsAndIsNeverReplaced) {
    std::filesystem::create_directories(key_dir());
    // Nine bytes where a key has 32.
    write_bytes(key_file(), bytes_of("too short"));

    const auto sealed = seal(bytes_of("x"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), seal_failed_message);
    // Writing a new key over a damaged one would end any chance of restoring it, and with it the
    // blobs sealed under it.
    EXPECT_EQ(file_bytes(key_file()), bytes_of("too short"));
}

TEST_F(SealTest, AKeyDirectoryThatCannotBeMadeFailsSealing) {
    std::filesystem::create_directories(home.config_home());
    // A regular file on the directory's path blocks its creation even for root, which a permission
    // bit would not.
    write_bytes(key_dir(), bytes_of("a file where the directory belongs"));
    const auto sealed = seal(bytes_of("x"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), seal_failed_message);
}

TEST_F(SealTest, RacingFirstUsersAllSealUnderTheOneKey) {
    constexpr int users = 24;
    // Sized up front so that each thread writes its own slot without a lock. A slot starts out
    // holding an empty vector, which counts as a value, so the unseal() check below is what proves
    // that it was filled.
    std::vector<std::expected<std::vector<std::uint8_t>, std::string>> blobs(users);
    // A starting gate: each thread takes one off and spins until the count is 0, so all 24 reach
    // seal() at nearly the same moment, while no key file exists yet.
    std::atomic<int> waiting{users};
    std::vector<std::thread> threads;
    for (int i = 0; i < users; ++i) {
        // The index is captured by value because the loop goes on changing i; the rest may be
        // captured by reference because the threads are joined before it goes out of scope.
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            blobs[i] = seal(bytes_of(std::to_string(i)));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < users; ++i) {
        ASSERT_TRUE(blobs[i].has_value()) << i;
        // One key file remains after the race, so a thread that had sealed with a key of its own
        // that lost out would leave a blob that fails here.
        const auto opened = unseal(*blobs[i]);
        ASSERT_TRUE(opened.has_value()) << i;
        EXPECT_EQ(*opened, bytes_of(std::to_string(i)));
    }
    // Nothing but the key is left in its directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_dir()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelo::platform
