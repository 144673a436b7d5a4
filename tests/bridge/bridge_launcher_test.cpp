// The bridge launcher and supervisor: the installation test run on every check, the working
// directories, start failures (the slot stays empty) and the unusable bridge lock.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "launcher/bridge_launcher.h"
#include "tests/bridge/bridge_test_support.h"

namespace kelo::core {
namespace {

namespace fs = std::filesystem;

// Creates missing parent directories and a one-byte file, replacing the content of an existing
// one. The file gets no execute permission, which is enough for the layout tests because they
// never run it.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Each layout is a plain function pointer, so the lambdas in the table must not capture anything;
// the directory they fill is passed in.
struct LayoutCase {
    const char* name;
    // Lays out an installation below the resource directory.
    void (*lay_out)(const fs::path& resources);
    // The failure sentence, or nullptr when the executable is found.
    const char* failure;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class InstallationLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(InstallationLayouts, AreJudgedBeforeAnythingStarts) {
    test::TempHome home;
    const fs::path resources = home.root() / "resources";
    // The directory is created even for the layout that puts nothing in it, so that case tests an
    // empty resource directory and not an absent one.
    fs::create_directories(resources);
    GetParam().lay_out(resources);
    test::FixedAppPaths paths;
    paths.resources = resources;

    const auto found = find_bridge_executable(paths);
    if (GetParam().failure == nullptr) {
        ASSERT_TRUE(found) << found.error();
        // The path is the one below the resource directory even when the executable is a link; the
        // link's target is not what is returned.
        EXPECT_EQ(*found, resources / "bridge" / "Kelo-Bridge");
    } else {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), GetParam().failure);
    }
}

// Two places are accepted for the archive, and links to the executable are followed. Where both
// files are absent, as in nothing_installed, the missing executable is the failure reported, ahead
// of the incomplete installation.
INSTANTIATE_TEST_SUITE_P(
    Installations, InstallationLayouts,
    testing::Values(
        LayoutCase{"archive_in_internal",
                   [](const fs::path& r) {
                       touch(r / "bridge/Kelo-Bridge");
                       touch(r / "bridge/_internal/base_library.zip");
                   },
                   nullptr},
        LayoutCase{"archive_beside_bridge",
                   [](const fs::path& r) {
                       touch(r / "bridge/Kelo-Bridge");
                       touch(r / "bridge/base_library.zip");
                   },
                   nullptr},
        LayoutCase{"executable_is_a_link_to_a_file",
                   [](const fs::path& r) {
                       touch(r / "elsewhere/Kelo-Bridge");
                       fs::create_directories(r / "bridge");
                       fs::create_symlink(r / "elsewhere/Kelo-Bridge", r / "bridge/Kelo-Bridge");
                       // The archive lies beside the link, not beside the file it points to, so
                       // the search for it starts from the bridge directory.
                       touch(r / "bridge/base_library.zip");
                   },
                   nullptr},
        LayoutCase{"no_archive",
                   [](const fs::path& r) { touch(r / "bridge/Kelo-Bridge"); }, bridge_incomplete_message},
        LayoutCase{"archive_is_a_directory",
                   [](const fs::path& r) {
                       touch(r / "bridge/Kelo-Bridge");
                       // A directory with the right name does not count as the archive; existence
                       // alone is not enough.
                       fs::create_directories(r / "bridge/_internal/base_library.zip");
                   },
                   bridge_incomplete_message},
        LayoutCase{"no_executable",
                   [](const fs::path& r) { touch(r / "bridge/_internal/base_library.zip"); }, bridge_missing_message},
        LayoutCase{"executable_is_a_directory",
                   [](const fs::path& r) {
                       // The archive is in place here, so only the wrong kind of executable entry
                       // can cause the failure.
                       fs::create_directories(r / "bridge/Kelo-Bridge");
                       touch(r / "bridge/_internal/base_library.zip");
                   },
                   bridge_missing_message},
        LayoutCase{"executable_is_a_dangling_link",
                   [](const fs::path& r) {
                       fs::create_directories(r / "bridge");
                       // The link itself exists but its target does not. The test follows the link
                       // and treats the executable as missing.
                       fs::create_symlink(r / "absent", r / "bridge/Kelo-Bridge");
                       touch(r / "bridge/_internal/base_library.zip");
                   },
                   bridge_missing_message},
        LayoutCase{"nothing_installed", [](const fs::path&) {}, bridge_missing_message}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(FindBridgeExecutable, UnknownResourceDirectoryIsReported) {
    // A default path service has no resource directory, so the search ends before any file is
    // looked at, with a sentence different from the one for a missing executable.
    test::FixedAppPaths paths;
    const auto found = find_bridge_executable(paths);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), resource_dir_unknown_message);
}

TEST(TakeRunningBridge, StartsOneBridgeInCreatedWorkingDirectories) {
    test::BridgeTestApp app(test::fixture_resources("healthy"));
    {
        // The guard keeps the bridge lock for as long as it lives, so the block ends it before the
        // state is examined again below.
        auto guard = take_running_bridge(app.handle());
        ASSERT_TRUE(guard) << guard.error();
        // The first star opens the expected and the second the guard, which leaves the optional
        // slot. On success it must already hold a bridge.
        ASSERT_TRUE((**guard).has_value());
    }
    EXPECT_TRUE(fs::is_directory(app.diagnostics_dir() / "kelo-bridge"));
    EXPECT_TRUE(fs::is_directory(app.diagnostics_dir() / "kelo-ea"));
    EXPECT_TRUE(test::bridge_running(app.state));
}

// The bridge runs in its own working directory, so it must be started by its absolute path
// even when the resource directory was given relative to the client's current directory.
TEST(TakeRunningBridge, StartsTheBridgeFromARelativeResourceDirectory) {
    test::BridgeTestApp app(fs::relative(test::fixture_resources("healthy"), fs::current_path()));
    // Makes sure the test really exercises a relative path; with an absolute one it would pass
    // without proving anything.
    ASSERT_TRUE(app.paths.resources->is_relative());
    {
        auto guard = take_running_bridge(app.handle());
        ASSERT_TRUE(guard) << guard.error();
    }
    EXPECT_TRUE(test::bridge_running(app.state));
}

struct LaunchFailureCase {
    const char* name;
    // Breaks the client below a fresh home; the resource directory holds a copy of a fixture.
    void (*prepare)(test::BridgeTestApp& app, const fs::path& resources);
    // Never null, unlike in the layout table: every case here is a start that must fail.
    const char* failure;
};

void PrintTo(const LaunchFailureCase& c, std::ostream* os) { *os << c.name; }

class LaunchFailures : public testing::TestWithParam<LaunchFailureCase> {};

TEST_P(LaunchFailures, LeaveTheSlotEmpty) {
    test::BridgeTestApp app(std::nullopt);
    const fs::path resources = app.home.root() / "resources";
    // Each case works on its own copy, because prepare may change the installation and the fixture
    // is shared with other tests.
    test::copy_installation(test::fixture_resources("healthy"), resources);
    app.paths.resources = resources;
    GetParam().prepare(app, resources);

    const auto guard = take_running_bridge(app.handle());
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), GetParam().failure);
    // A failed start returns an error in place of a guard, so nothing holds the lock and this
    // thread can take it again. The slot must be usable and empty, which lets a later call try a
    // fresh start.
    auto slot = app.state.bridge.lock();
    ASSERT_TRUE(slot);
    EXPECT_FALSE(**slot);
}

// The first three cases break the working directories and the last the program itself. With a file
// where the local data directory should be, nothing can be created below it. In the
// second_data_directory case touch also creates the diagnostics directory, so the first working
// directory can still be made and only the second fails.
INSTANTIATE_TEST_SUITE_P(
    Starts, LaunchFailures,
    testing::Values(
        LaunchFailureCase{"local_data_directory_unknown",
                          [](test::BridgeTestApp& app, const fs::path&) { app.paths.local_data.reset(); },
                          local_data_dir_unknown_message},
        LaunchFailureCase{"local_data_directory_is_a_file",
                          [](test::BridgeTestApp& app, const fs::path&) { touch(*app.paths.local_data); },
                          bridge_dirs_failed_message},
        LaunchFailureCase{"second_data_directory_is_a_file",
                          [](test::BridgeTestApp& app, const fs::path&) { touch(app.diagnostics_dir() / "kelo-ea"); },
                          bridge_dirs_failed_message},
        LaunchFailureCase{"program_cannot_be_executed",
                          [](test::BridgeTestApp&, const fs::path& resources) {
                              // Replaces all permissions with read access for the owner. The file
                              // still passes the installation test, which does not ask for execute
                              // permission, so the failure comes from the start itself.
                              fs::permissions(resources / "bridge/Kelo-Bridge", fs::perms::owner_read);
                          },
                          bridge_start_failed_message}),
    [](const testing::TestParamInfo<LaunchFailureCase>& info) { return std::string(info.param.name); });

TEST(TakeRunningBridge, UnusableLockIsReportedAfterTheInstallationTest) {
    test::BridgeTestApp app(test::fixture_resources("healthy"));
    // The guard is a temporary and is gone after this line; only the unusable mark remains for the
    // calls below.
    app.state.bridge.lock()->poison();
    const auto guard = take_running_bridge(app.handle());
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), bridge_state_unusable_message);

    // The installation is tested first, also with an unusable lock.
    app.paths.resources = app.home.root() / "nothing-here";
    // Both faults are present now, and the missing executable is the one reported, which fixes the
    // order of the two tests.
    const auto missing = take_running_bridge(app.handle());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), bridge_missing_message);
}

}  // namespace
}  // namespace kelo::core
