// Device identity: creation on first use, the same identity afterwards, stored content
// returned as it is, unreadable files reported and kept, and racing first callers.
#include "storage/device_identity.h"

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "storage/protected_store.h"
#include "tests/storage/child_runs.h"
#include "tests/storage/store_test_fixture.h"
#include "tests/support/platform_cases.h"

namespace kelo::storage {
namespace {

using testing::bytes_of;
using testing::file_bytes;
using testing::StoreTest;
using testing::write_bytes;
using testing::write_sealed;

// Checks load_or_create_device_id against a store directory that each test first puts into a
// chosen condition: fresh, damaged, blocked or raced for. Successful calls are compared with what
// unprotect recovers from the sealed file, and failing calls go through expect_failure, which
// demands one exact message. The tests also look at the disk afterwards, because a call must
// neither replace a file it could not use nor leave extra entries in the store. The racing tests
// line up their callers before the first call, once with threads and once with child processes.
class DeviceIdentity : public StoreTest {
protected:
    std::filesystem::path device_file() const { return store_dir() / "device.dpapi"; }

    // ASSERT_FALSE returns only from this helper, so a calling test carries on with its own checks
    // of the disk after a failure here.
    void expect_failure(const std::string& message) const {
        const auto identity = load_or_create_device_id(*paths);
        ASSERT_FALSE(identity.has_value()) << *identity;
        EXPECT_EQ(identity.error(), message);
    }
};

// The pattern fixes the version digit at 4 and the variant digit at 8, 9, a or b, and accepts
// lowercase hex only. It is applied to newly created identities, since stored text may have
// another form.
bool is_version4_identity(const std::string& text) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(text, form);
}

TEST_F(DeviceIdentity, FirstUseCreatesASealedVersionFourIdentityThatLaterUsesReturn) {
    const auto first = load_or_create_device_id(*paths);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(is_version4_identity(*first)) << *first;

    // The file holds the sealed 36 characters and nothing else.
    const auto opened = unprotect(file_bytes(device_file()));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, bytes_of(*first));

    const auto blob = file_bytes(device_file());
    for (int i = 0; i < 3; ++i) {
        const auto again = load_or_create_device_id(*paths);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *first);
    }
    // Equal sealed bytes show that the later calls only read: the identity was neither sealed
    // again nor written again.
    EXPECT_EQ(file_bytes(device_file()), blob);
}

TEST_F(DeviceIdentity, ADeletedFileGivesANewIdentity) {
    const auto first = load_or_create_device_id(*paths);
    ASSERT_TRUE(first.has_value());
    std::filesystem::remove(device_file());
    const auto second = load_or_create_device_id(*paths);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(is_version4_identity(*second));
    EXPECT_NE(*second, *first);
}

TEST_F(DeviceIdentity, AnyOtherValidTextIsReturnedUnchanged) {
    make_store_dir();
    // None of these has the form of a new identity: one is uppercase, one ends in a line break,
    // one is no identity at all, one is not ASCII and one is empty. Even the empty text counts as
    // stored content and does not trigger creation.
    for (const std::string stored :
         {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FF", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff\n", " not a uuid ",
          "设备", ""}) {
        write_sealed(device_file(), bytes_of(stored));
        const auto identity = load_or_create_device_id(*paths);
        ASSERT_TRUE(identity.has_value()) << stored;
        EXPECT_EQ(*identity, stored);
    }
}

TEST_F(DeviceIdentity, UnusableFilesAreReportedEveryTimeAndNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        const char* message;
    };
    // The first three cases unseal correctly and fail only as text: 0xff never occurs in UTF-8, ed
    // a0 80 would encode the surrogate U+D800, and e4 announces three bytes where only two are
    // present. The other four fail earlier, at unsealing, and so expect the sealing message
    // instead.
    const Case cases[] = {
        {"content not UTF-8", [](const auto& file) { write_sealed(file, std::vector<std::uint8_t>{0x66, 0xff, 0x66}); },
         device_unreadable_message},
        {"content with an encoded surrogate",
         [](const auto& file) { write_sealed(file, std::vector<std::uint8_t>{'a', 0xed, 0xa0, 0x80}); },
         device_unreadable_message},
        {"content cut inside a character",
         [](const auto& file) { write_sealed(file, std::vector<std::uint8_t>{'a', 0xe4, 0xbc}); },
         device_unreadable_message},
        {"altered byte",
         [](const auto& file) {
             write_sealed(file, bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
             auto blob = file_bytes(file);
             // Exclusive-or with a nonzero mask always changes the byte, so the blob differs from
             // the sealed one whatever its last byte was.
             blob.back() ^= 0x20;
             write_bytes(file, blob);
         },
         platform::seal_failed_message},
        {"truncated",
         [](const auto& file) {
             write_sealed(file, bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
             auto blob = file_bytes(file);
             blob.resize(blob.size() - 5);
             write_bytes(file, blob);
         },
         platform::seal_failed_message},
        {"empty file", [](const auto& file) { write_bytes(file, {}); }, platform::seal_failed_message},
        {"plain text, never sealed",
         [](const auto& file) { write_bytes(file, bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff")); },
         platform::seal_failed_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty store keeps the file of one case from reaching the next.
        std::filesystem::remove_all(store_dir());
        make_store_dir();
        c.prepare(device_file());
        const auto before = file_bytes(device_file());
        // The second call shows that the first failure did not repair or replace the file.
        for (int i = 0; i < 2; ++i) {
            expect_failure(c.message);
        }
        EXPECT_EQ(file_bytes(device_file()), before);
    }
}

TEST_F(DeviceIdentity, AFileFromAnotherUserIsReportedAndLeftInPlace) {
    KELO_NOT_UNDER_WINE("another temporary home is another user only for the Linux stand-in, and Wine's Data "
                        "Protection API is not bound to a user or even a prefix");
    std::vector<std::uint8_t> foreign;
    {
        // The second home lives only inside this block. Its sealed file is copied into memory
        // first, because the block's end destroys the home object.
        test::TempHome other_user;
        const auto other_paths = platform::system_app_paths(testing::test_application_id);
        ASSERT_TRUE(load_or_create_device_id(*other_paths).has_value());
        foreign = file_bytes(other_user.app_data_dir(testing::test_application_id) / "device.dpapi");
    }
    // Makes the fixture's own home current again before the foreign blob is placed and read.
    home.activate();
    make_store_dir();
    write_bytes(device_file(), foreign);
    for (int i = 0; i < 2; ++i) {
        expect_failure(platform::seal_failed_message);
    }
    EXPECT_EQ(file_bytes(device_file()), foreign);
}

TEST_F(DeviceIdentity, ADirectoryInPlaceOfTheFileCannotBeRead) {
    // Creates a directory under the file's own name, so something exists there but cannot be read
    // as a file. The expected message is the unreadable one, not the one for a failed save.
    std::filesystem::create_directories(device_file());
    expect_failure(device_unreadable_message);
    EXPECT_TRUE(std::filesystem::is_directory(device_file()));
}

TEST_F(DeviceIdentity, ANameThatCannotBeWrittenReportsTheSaveFailure) {
    KELO_LINUX_ONLY("the test needs a dangling symbolic link, which GCC 12's std::filesystem cannot make on Windows");
    // A dangling link reads as missing, yet the name is taken, so no identity can be written.
    make_store_dir();
    // The target's parent folder is missing too, so writing through the link could not create the
    // target either.
    std::filesystem::create_symlink(home.root() / "absent-folder" / "target", device_file());
    expect_failure(device_unsavable_message);
    EXPECT_TRUE(std::filesystem::is_symlink(device_file()));
}

TEST_F(DeviceIdentity, ANewIdentityThatCannotBeSealedIsNeverWritten) {
    KELO_LINUX_ONLY("sealing is made to fail through the Linux stand-in's key file; the Data Protection API "
                    "has no such file");
    // Sealing comes before writing, so its failure is the one reported even where the name
    // could not be written either.
    struct Case {
        const char* name;
        bool dangling_link_in_place;
    };
    const Case cases[] = {{"fresh store", false}, {"name that cannot be written", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the link or any file left by the previous case, since the entry count below must
        // reflect this case alone.
        std::filesystem::remove_all(store_dir());
        make_store_dir();
        if (c.dangling_link_in_place) {
            std::filesystem::create_symlink(home.root() / "absent-folder" / "target", device_file());
        }
        damage_sealing_key();
        expect_failure(platform::seal_failed_message);
        EXPECT_EQ(std::filesystem::is_symlink(device_file()), c.dangling_link_in_place);
        // The iterator lists a dangling link as an entry without following it, so the expected
        // count is 1 with the link and 0 without. Any partly written file would raise it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_dir()), std::filesystem::directory_iterator()),
                  c.dangling_link_in_place ? 1 : 0);
    }
}

TEST_F(DeviceIdentity, AStoreDirectoryThatCannotBeMadeCarriesTheStoreMessage) {
    // Only the parent is created, so that a regular file can then take the store directory's own
    // name and block its creation.
    std::filesystem::create_directories(home.data_home());
    write_bytes(store_dir(), bytes_of("a file where the store belongs"));
    expect_failure(store_uncreatable_message);
}

TEST_F(DeviceIdentity, WithoutAnyDataDirectoryTheStoreCannotBeLocated) {
    KELO_LINUX_ONLY("the data directory comes from XDG_DATA_HOME or HOME, which a test can take away; "
                    "Windows always names the roaming folder");
    // Both variables have to go, as either one can supply the data directory. The paths object is
    // not rebuilt afterwards, so the expected message depends on the location being looked up
    // during the call.
    ASSERT_TRUE(platform::unset_environment_variable("XDG_DATA_HOME"));
    ASSERT_TRUE(platform::unset_environment_variable("HOME"));
    expect_failure(store_unlocatable_message);
}

TEST_F(DeviceIdentity, RacingFirstCallsInThreadsAllGetTheOneIdentity) {
    constexpr int callers = 32;
    // Sized in advance so that each thread writes only its own element and needs no lock. An
    // element never assigned would hold an empty string and fail the comparison with the stored
    // identity.
    std::vector<std::expected<std::string, std::string>> identities(callers);
    std::atomic<int> waiting{callers};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            // Each thread counts itself down and then spins until the count reaches 0, so no call
            // starts before all 32 threads are running.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            identities[i] = load_or_create_device_id(*paths);
        });
    }
    // Joining every thread first makes the results and the file final before they are read.
    for (auto& thread : threads) {
        thread.join();
    }
    const auto stored = unprotect(file_bytes(device_file()));
    ASSERT_TRUE(stored.has_value());
    for (const auto& identity : identities) {
        ASSERT_TRUE(identity.has_value()) << identity.error();
        EXPECT_EQ(bytes_of(*identity), *stored);
    }
    // A single entry shows that the callers that lost the race left no files of their own behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_dir()), std::filesystem::directory_iterator()), 1);
}

TEST_F(DeviceIdentity, RacingFirstCallsInSeparateProcessesAllGetTheOneIdentity) {
    constexpr int processes = 12;
    std::vector<platform::ChildSpec> specs(processes, platform::ChildSpec{
                                                          .program = KELO_DEVICE_ID_HELPER,
                                                          .arguments = {testing::test_application_id},
                                                          .environment = home.environment(),
                                                          .working_directory = home.root(),
                                                      });
    // The helper blocks on its first input line, and that line is sent only after all twelve
    // children have started, which makes their first calls overlap.
    const auto outputs = testing::run_children_together(specs, "go\n");
    // A child that fails to start yields an empty list, which stops the test here.
    ASSERT_EQ(outputs.size(), static_cast<std::size_t>(processes));

    const auto stored = unprotect(file_bytes(device_file()));
    ASSERT_TRUE(stored.has_value());
    const std::string identity = testing::text_of(*stored);
    EXPECT_TRUE(is_version4_identity(identity)) << identity;
    for (const auto& output : outputs) {
        // Comparing the whole output also rejects a helper that printed an "error:" line or
        // anything extra. The line ending comes from test::line_end because Windows text output
        // turns '\n' into two characters.
        EXPECT_EQ(output, identity + test::line_end);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_dir()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelo::storage
