// What the storage tests share: a fresh temporary home per test with the real path service
// over it, and small helpers for putting bytes and sealed content into files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_paths.h"
#include "platform/seal.h"
#include "tests/support/temp_home.h"

namespace kelo::storage::testing {

inline constexpr const char* test_application_id = "com.kelo.client";

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Seals `plain` for the current home and writes the blob to `path`.
inline void write_sealed(const std::filesystem::path& path, std::span<const std::uint8_t> plain) {
    const auto blob = platform::seal(plain);
    ASSERT_TRUE(blob.has_value());
    write_bytes(path, *blob);
}

class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path store_dir() const { return home.app_data_dir(test_application_id); }

    // Creates the store directory the way a first use would.
    void make_store_dir() const { std::filesystem::create_directories(store_dir()); }

    // Puts a master key of the wrong size in place, so that sealing and opening both fail.
    void damage_sealing_key() const {
        const auto key_dir = home.config_home() / "user-seal";
        std::filesystem::create_directories(key_dir);
        write_bytes(key_dir / "master.key", bytes_of("damaged"));
    }

    test::TempHome home;
    std::unique_ptr<platform::AppPaths> paths = platform::system_app_paths(test_application_id);
};

}  // namespace kelo::storage::testing
