// The sealing service: round trips, the per-user master key and its first creation, and
// blobs that must not open (another key, altered, truncated).
#include "platform/seal.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/storage/store_test_fixture.h"

namespace kelo::platform {
namespace {

using storage::testing::bytes_of;
using storage::testing::file_bytes;
using storage::testing::write_bytes;

class SealTest : public ::testing::Test {
protected:
    std::filesystem::path key_dir() const { return home.config_home() / "user-seal"; }
    std::filesystem::path key_file() const { return key_dir() / "master.key"; }

    test::TempHome home;
};

TEST_F(SealTest, OpensWhatItSealedForEveryKindOfContent) {
    std::vector<std::uint8_t> large(70000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 31);
    }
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
    EXPECT_NE(*first, *second);
}

TEST_F(SealTest, FirstUseCreatesAPrivateKeyOutsideTheDataDirectory) {
    ASSERT_FALSE(std::filesystem::exists(key_file()));
    ASSERT_TRUE(seal(bytes_of("x")).has_value());

    ASSERT_TRUE(std::filesystem::is_regular_file(key_file()));
    EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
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
    EXPECT_TRUE(std::filesystem::is_regular_file(home.root() / ".config" / "user-seal" / "master.key"));
}

TEST_F(SealTest, OpeningWithoutAKeyFailsAndCreatesNone) {
    const auto blob = seal(bytes_of("secret"));
    ASSERT_TRUE(blob.has_value());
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
    const std::size_t size = blob->size();
    struct Damage {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Damage> damages;
    for (const std::size_t position : {std::size_t{0}, std::size_t{23}, std::size_t{24}, size / 2, size - 1}) {
        auto altered = *blob;
        altered[position] ^= 0x01;
        damages.push_back({"one bit flipped", altered});
    }
    damages.push_back({"last byte cut", {blob->begin(), blob->end() - 1}});
    damages.push_back({"half", {blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(size / 2)}});
    damages.push_back({"nonce and tag only", {blob->begin(), blob->begin() + 40}});
    damages.push_back({"shorter than nonce and tag", {blob->begin(), blob->begin() + 39}});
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
    write_bytes(key_file(), bytes_of("too short"));

    const auto sealed = seal(bytes_of("x"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), seal_failed_message);
    EXPECT_EQ(file_bytes(key_file()), bytes_of("too short"));
}

TEST_F(SealTest, AKeyDirectoryThatCannotBeMadeFailsSealing) {
    std::filesystem::create_directories(home.config_home());
    write_bytes(key_dir(), bytes_of("a file where the directory belongs"));
    const auto sealed = seal(bytes_of("x"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), seal_failed_message);
}

TEST_F(SealTest, RacingFirstUsersAllSealUnderTheOneKey) {
    constexpr int users = 24;
    std::vector<std::expected<std::vector<std::uint8_t>, std::string>> blobs(users);
    std::atomic<int> waiting{users};
    std::vector<std::thread> threads;
    for (int i = 0; i < users; ++i) {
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
        const auto opened = unseal(*blobs[i]);
        ASSERT_TRUE(opened.has_value()) << i;
        EXPECT_EQ(*opened, bytes_of(std::to_string(i)));
    }
    // Nothing but the key is left in its directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_dir()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelo::platform
