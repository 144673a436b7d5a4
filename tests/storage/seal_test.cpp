// The sealing service: round trips, blobs that must not open (another key, altered, truncated,
// of another format) and, for the Linux stand-in, the per-user master key and its creation.
#include "platform/seal.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/storage/store_test_fixture.h"
#include "tests/support/platform_cases.h"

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
    KELO_LINUX_ONLY("the Linux stand-in's key file; the Data Protection API keeps its keys itself");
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
    KELO_LINUX_ONLY("the Linux stand-in's key file; the Data Protection API keeps its keys itself");
    ASSERT_TRUE(unset_environment_variable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(seal(bytes_of("x")).has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.root() / ".config" / "user-seal" / "master.key"));
}

TEST_F(SealTest, OpeningWithoutAKeyFailsAndCreatesNone) {
    KELO_LINUX_ONLY("the Linux stand-in's key file; the Data Protection API keeps its keys itself");
    const auto blob = seal(bytes_of("secret"));
    ASSERT_TRUE(blob.has_value());
    std::filesystem::remove(key_file());

    const auto opened = unseal(*blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), seal_failed_message);
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(SealTest, ABlobSealedUnderAnotherUsersKeyDoesNotOpen) {
    KELO_NOT_UNDER_WINE("another temporary home is another user only for the Linux stand-in, and Wine's Data "
                        "Protection API is not bound to a user or even a prefix");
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

void expect_none_opens(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& damages) {
    for (const auto& [name, bytes] : damages) {
        const auto opened = unseal(bytes);
        ASSERT_FALSE(opened.has_value()) << name;
        EXPECT_EQ(opened.error(), seal_failed_message) << name;
    }
}

TEST_F(SealTest, AlteredTruncatedOrForeignBlobsDoNotOpen) {
    const auto blob = seal(bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    ASSERT_TRUE(blob.has_value());
    const std::size_t size = blob->size();
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damages;
    for (const std::size_t position : {std::size_t{0}, size - 1}) {
        auto altered = *blob;
        altered[position] ^= 0x01;
        damages.emplace_back("bit flipped at " + std::to_string(position), altered);
    }
    damages.emplace_back("last byte cut", std::vector<std::uint8_t>(blob->begin(), blob->end() - 1));
    damages.emplace_back("half", std::vector<std::uint8_t>(blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(size / 2)));
    damages.emplace_back("nonce and tag only", std::vector<std::uint8_t>(blob->begin(), blob->begin() + 40));
    damages.emplace_back("shorter than nonce and tag", std::vector<std::uint8_t>(blob->begin(), blob->begin() + 39));
    damages.emplace_back("empty", std::vector<std::uint8_t>{});
    // Blobs of another format: plain text that was never sealed, and random-looking bytes as
    // long as a real blob.
    damages.emplace_back("plain text", bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    std::vector<std::uint8_t> noise(size);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 151 + 7);
    }
    damages.emplace_back("bytes of another format", noise);
    expect_none_opens(damages);
}

TEST_F(SealTest, BlobsAlteredInTheirMiddleOrExtendedDoNotOpen) {
    KELO_NOT_UNDER_WINE("Wine's Data Protection API checks neither the master key id and the fields that "
                        "follow it in the middle of a blob, nor bytes appended after its end");
    const auto blob = seal(bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    ASSERT_TRUE(blob.has_value());
    const std::size_t size = blob->size();
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damages;
    for (const std::size_t position : {std::size_t{23}, std::size_t{24}, size / 2}) {
        auto altered = *blob;
        altered[position] ^= 0x01;
        damages.emplace_back("bit flipped at " + std::to_string(position), altered);
    }
    auto extended = *blob;
    extended.push_back(0);
    damages.emplace_back("byte appended", extended);
    expect_none_opens(damages);
}

TEST_F(SealTest, ADamagedKeyFileFailsAndIsNeverReplaced) {
    KELO_LINUX_ONLY("the Linux stand-in's key file; the Data Protection API keeps its keys itself");
    std::filesystem::create_directories(key_dir());
    write_bytes(key_file(), bytes_of("too short"));

    const auto sealed = seal(bytes_of("x"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), seal_failed_message);
    EXPECT_EQ(file_bytes(key_file()), bytes_of("too short"));
}

TEST_F(SealTest, AKeyDirectoryThatCannotBeMadeFailsSealing) {
    KELO_LINUX_ONLY("the Linux stand-in's key file; the Data Protection API keeps its keys itself");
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
    // Nothing but the key is left in its directory (the Linux stand-in's; the Data Protection
    // API has none).
    if constexpr (!test::on_windows) {
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_dir()), std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
}  // namespace kelo::platform
