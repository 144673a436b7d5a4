// The bridge's runtime archive reader, over the archive the build makes and damaged copies.
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_protocol.h"
#include "bridge/runtime_archive.h"
#include "tests/bridge/bridge_test_support.h"

namespace kelo::bridge {
namespace {

namespace fs = std::filesystem;

// Reads the manifest from the built archive, passes damaged copies to read_archive_entry and
// checks where find_runtime_archive looks. Damage and an absent entry give the same message, while
// an archive that is not found has its own. The damage is done to bytes in memory, so the built
// file stays as it is for the other tests.
const fs::path built_archive = test::build_dir / "bridge" / "_internal" / "base_library.zip";

std::string read_bytes(const fs::path& path) {
    // Text mode would change line-end bytes on Windows. A file that cannot be opened gives an
    // empty string.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(RuntimeArchive, BuiltArchiveHoldsTheManifestOfThisVersion) {
    const auto manifest = read_runtime_manifest(built_archive);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->at("version"), bridge_version);
}

struct DamageCase {
    const char* name;
    std::string (*damage)(std::string archive);
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedArchives : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchives, AreRefused) {
    const std::string damaged = GetParam().damage(read_bytes(built_archive));
    const auto entry = read_archive_entry(damaged, "manifest.json");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), archive_damaged_message);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedArchives,
    testing::Values(
        DamageCase{"empty", [](std::string) { return std::string(); }},
        DamageCase{"not_a_zip", [](std::string) { return std::string(4096, 'z'); }},
        DamageCase{"cut_in_half", [](std::string a) { return a.substr(0, a.size() / 2); }},
        // The first local header starts the file; its data follows the name and extra field.
        DamageCase{"entry_bytes_changed",
                   [](std::string a) {
                       // The local header has 30 fixed bytes, with the low bytes of the name and
                       // extra field lengths at 26 and 28. A 13-character name without extra field
                       // gives 30 + 13 + 0 = 43. The casts keep bytes above 127 from counting as
                       // negative.
                       const std::size_t data = 30 + static_cast<unsigned char>(a[26]) + static_cast<unsigned char>(a[28]);
                       // XOR with a nonzero value is certain to change the byte.
                       a[data] = static_cast<char>(a[data] ^ 0x55);
                       return a;
                   }},
        DamageCase{"directory_points_past_the_end",
                   [](std::string a) {
                       // Searched from the back, because the end-of-directory record closes the
                       // archive.
                       const std::size_t end = a.rfind("PK\x05\x06", std::string::npos);
                       // Byte 19 is the highest of the little-endian directory offset at 16 to 19,
                       // so the offset becomes at least 0x7f000000, about 2.1 billion.
                       a[end + 19] = '\x7f';
                       return a;
                   }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(RuntimeArchive, MissingEntryIsRefused) {
    const auto entry = read_archive_entry(read_bytes(built_archive), "other.json");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), archive_damaged_message);
}

TEST(RuntimeArchive, IsFoundBesideTheBridgeFirstThenInInternal) {
    test::TempHome home;
    const fs::path bridge_dir = home.root() / "bridge";
    fs::create_directories(bridge_dir / "_internal");
    // The _internal directory already exists here, but without the file it does not count.
    EXPECT_EQ(find_runtime_archive(bridge_dir).error(), archive_missing_message);
    // One byte is enough, since the search does not look at the contents.
    std::ofstream(bridge_dir / "_internal" / "base_library.zip") << "x";
    EXPECT_EQ(find_runtime_archive(bridge_dir), bridge_dir / "_internal" / "base_library.zip");
    std::ofstream(bridge_dir / "base_library.zip") << "x";
    EXPECT_EQ(find_runtime_archive(bridge_dir), bridge_dir / "base_library.zip");
}

}  // namespace
}  // namespace kelo::bridge
