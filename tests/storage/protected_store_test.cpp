// The protected file store: store paths and their directory, sealing through the store, and
// the read, replace, create and remove operations on real files.
#include "storage/protected_store.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/support/platform_cases.h"
#include "tests/storage/store_test_fixture.h"

namespace kelo::storage {
namespace {

using testing::bytes_of;
using testing::file_bytes;
using testing::StoreTest;
using testing::write_bytes;

using ProtectedStore = StoreTest;

// Resolving a path has a side effect: it creates the directory, but not the file. Callers can
// write straight away, and can still tell from the missing file that nothing is stored yet.
TEST_F(ProtectedStore, ResolvingAPathCreatesTheStoreDirectoryWithItsParents) {
    // Guards the premise. If the data home already existed, the test would not show that missing
    // parents are created.
    ASSERT_FALSE(std::filesystem::exists(home.data_home()));
    const auto path = store_file_path(*paths, "device.dpapi");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, store_dir() / "device.dpapi");
    EXPECT_TRUE(std::filesystem::is_directory(store_dir()));
    EXPECT_FALSE(std::filesystem::exists(*path));

    // Resolving again succeeds and leaves what is there alone.
    write_bytes(store_dir() / "session.dpapi", bytes_of("kept"));
    // A second call meets an existing directory, which must count as success, and must not empty
    // it.
    const auto again = store_file_path(*paths, "session.dpapi");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(file_bytes(*again), bytes_of("kept"));
}

// Checks that a missing location gives its own message, apart from the one for a directory that
// cannot be created.
TEST_F(ProtectedStore, WithoutAnyDataDirectoryThePathCannotBeLocated) {
    KELO_LINUX_ONLY("the data directory comes from XDG_DATA_HOME or HOME, which a test can take away; "
                    "Windows always names the roaming folder");
    // Both variables have to go, since either one can supply the directory. `paths` exists before
    // they are removed, so the failure also shows that the location is looked up during the call.
    ASSERT_TRUE(platform::unset_environment_variable("XDG_DATA_HOME"));
    ASSERT_TRUE(platform::unset_environment_variable("HOME"));
    const auto path = store_file_path(*paths, "device.dpapi");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), store_unlocatable_message);
}

TEST_F(ProtectedStore, AFileInTheWayOfTheStoreDirectoryCannotBeInitialised) {
    // The obstacle sits once at the top of the tree and once at the store directory itself, so
    // failing to create a parent and failing to create the last folder must give the same message.
    const std::vector<std::filesystem::path> blockers = {home.data_home(), store_dir()};
    for (const auto& blocker : blockers) {
        // `remove_all` deletes a plain file as well as a tree, so the first blocker does not stand
        // in the way of the second round.
        std::filesystem::remove_all(home.data_home());
        std::filesystem::create_directories(blocker.parent_path());
        write_bytes(blocker, bytes_of("not a directory"));
        const auto path = store_file_path(*paths, "device.dpapi");
        ASSERT_FALSE(path.has_value()) << blocker;
        EXPECT_EQ(path.error(), store_uncreatable_message) << blocker;
    }
}

// A round trip through sealing. The empty text is the edge case: its blob must differ from the
// input, so it cannot be empty, and must still open to nothing.
TEST_F(ProtectedStore, ProtectedBytesComeBackUnchanged) {
    for (const std::string plain : {"", "{\"id\":7}"}) {
        const auto blob = protect(bytes_of(plain));
        ASSERT_TRUE(blob.has_value());
        EXPECT_NE(*blob, bytes_of(plain));
        const auto opened = unprotect(*blob);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, bytes_of(plain));
    }
}

// A missing file is an ordinary state that callers can act on, while other failures are not;
// mixing them up would make a blocked store look like a fresh one.
TEST_F(ProtectedStore, ReadingTellsAMissingFileApartFromOtherFailures) {
    make_store_dir();
    write_bytes(store_dir() / "full", bytes_of("content"));
    write_bytes(store_dir() / "empty", {});
    std::filesystem::create_directory(store_dir() / "folder");
    write_bytes(store_dir() / "plain-file", bytes_of("x"));

    const auto full = read_file(store_dir() / "full");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, bytes_of("content"));
    // An empty file is a successful read of zero bytes, not a missing file.
    const auto empty = read_file(store_dir() / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    struct Case {
        std::filesystem::path path;
        FileError error;
    };
    // A missing folder on the way counts as missing, just like the file itself. A path that leads
    // through a regular file does not. The null device would open and read as empty, so it has to
    // be refused for what it is and not for a failed read.
    const Case failures[] = {
        {store_dir() / "absent", FileError::missing},
        {store_dir() / "absent-folder" / "absent", FileError::missing},
        {store_dir() / "folder", FileError::other},
        {store_dir() / "plain-file" / "below-a-file", FileError::other},
        {test::null_device, FileError::other},
    };
    for (const auto& c : failures) {
        const auto read = read_file(c.path);
        ASSERT_FALSE(read.has_value()) << c.path;
        EXPECT_EQ(read.error(), c.error) << c.path;
    }
}

// Goes from 27 bytes to 5 and then to 0. Without truncation the second write would leave the last
// 22 bytes of the first behind the new text.
TEST_F(ProtectedStore, ReplacingWritesInPlaceAndTruncatesLongerContent) {
    make_store_dir();
    const auto path = store_dir() / "session.dpapi";
    ASSERT_TRUE(replace_file(path, bytes_of("a much longer first content")));
    ASSERT_TRUE(replace_file(path, bytes_of("short")));
    EXPECT_EQ(file_bytes(path), bytes_of("short"));
    ASSERT_TRUE(replace_file(path, {}));
    EXPECT_TRUE(file_bytes(path).empty());

    std::filesystem::create_directory(store_dir() / "folder");
    // Both calls must return false: a folder cannot be replaced by content, and a missing parent
    // folder is not created here, unlike in `store_file_path`.
    EXPECT_FALSE(replace_file(store_dir() / "folder", bytes_of("x")));
    EXPECT_FALSE(replace_file(store_dir() / "absent-folder" / "file", bytes_of("x")));
}

// An existing file is reported as its own outcome, separate from failure, so a caller that comes
// second knows there is content to read.
TEST_F(ProtectedStore, CreatingNeverOverwritesAnExistingFile) {
    make_store_dir();
    const auto path = store_dir() / "device.dpapi";
    EXPECT_EQ(create_file(path, bytes_of("first")), CreateOutcome::created);
    EXPECT_EQ(create_file(path, bytes_of("second")), CreateOutcome::already_exists);
    EXPECT_EQ(file_bytes(path), bytes_of("first"));
    EXPECT_EQ(create_file(store_dir() / "absent-folder" / "file", bytes_of("x")), CreateOutcome::failed);
    // The staging file used on the way is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_dir()), std::filesystem::directory_iterator()), 1);
}

// Lets 32 threads create the same path at once while another thread keeps reading it. One creator
// may win, the file must hold exactly that creator's bytes, and no read may see a partly written
// file.
TEST_F(ProtectedStore, OfRacingCreatorsExactlyOneWinsAndTheFileIsNeverSeenIncomplete) {
    make_store_dir();
    const auto path = store_dir() / "device.dpapi";
    constexpr int creators = 32;
    std::vector<std::vector<std::uint8_t>> contents;
    for (int i = 0; i < creators; ++i) {
        // Each content is one letter repeated 4096 times, so a mixture of two writers would show.
        // The letters repeat after 26: creators 0 and 26 both write 'A'.
        contents.push_back(std::vector<std::uint8_t>(4096, static_cast<std::uint8_t>('A' + i % 26)));
    }
    // One slot for each creator. The threads write to different elements, so no lock is needed,
    // and the slots are read after the joins.
    std::vector<CreateOutcome> outcomes(creators);
    // Counts the creators plus the reader, 33 in all. Nobody creates the file until the count
    // reaches zero, so the reader is running before the race begins.
    std::atomic<int> waiting{creators + 1};
    std::atomic<bool> done{false};
    // Filled by the reader thread alone and examined after it is joined, so it needs no lock.
    std::set<std::size_t> sizes_seen;
    std::thread reader([&] {
        waiting.fetch_sub(1);
        while (!done.load()) {
            // Reads made before the file exists fail and are skipped; each successful one records
            // the size it saw.
            if (const auto read = read_file(path)) {
                sizes_seen.insert(read->size());
            }
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < creators; ++i) {
        // `i` is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            // Holds the early threads back so that the calls to `create_file` overlap as much as
            // possible.
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            outcomes[i] = create_file(path, contents[i]);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Set after the creators have finished, so the reader watches the whole race, and before the
    // join, which would otherwise wait forever.
    done = true;
    reader.join();

    int winners = 0;
    for (int i = 0; i < creators; ++i) {
        // Losing the race must be reported as `already_exists`; a collision between creators is no
        // failure.
        EXPECT_NE(outcomes[i], CreateOutcome::failed) << i;
        if (outcomes[i] == CreateOutcome::created) {
            ++winners;
            EXPECT_EQ(file_bytes(path), contents[i]);
        }
    }
    EXPECT_EQ(winners, 1);
    for (const std::size_t size : sizes_seen) {
        EXPECT_EQ(size, 4096u);
    }
    // One entry is left, the file itself: the losers must clean up after themselves as well as the
    // winner.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_dir()), std::filesystem::directory_iterator()), 1);
}

// Removes a file, then repeats the call on the empty path, then puts a folder there. The three
// outcomes have to differ, so a caller may accept "already gone" without also accepting a real
// failure.
TEST_F(ProtectedStore, RemovingTellsAMissingFileApartFromOtherFailures) {
    make_store_dir();
    const auto path = store_dir() / "session.dpapi";
    write_bytes(path, bytes_of("x"));
    EXPECT_TRUE(remove_file(path).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));

    const auto again = remove_file(path);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), FileError::missing);

    // A directory in the file's place is never removed.
    std::filesystem::create_directory(path);
    // The folder is empty, so a general remove call would delete it without complaint. The
    // function has to refuse it for being a directory.
    const auto folder = remove_file(path);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), FileError::other);
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace kelo::storage
