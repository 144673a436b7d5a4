// The sealing service on Windows, over the Data Protection API: round trips, distinct blobs for
// the same bytes, and blobs that must not open (altered, truncated, of another format). A blob
// of another user cannot be made by a test on one account; that case is the Linux stand-in's.
#include "platform/seal.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/storage/store_test_fixture.h"
#include "tests/support/platform_cases.h"

namespace kelo::platform {
namespace {

using storage::testing::bytes_of;

using Damages = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

void expect_none_opens(const Damages& damages) {
    for (const auto& [name, bytes] : damages) {
        const auto opened = unseal(bytes);
        ASSERT_FALSE(opened.has_value()) << name;
        EXPECT_EQ(opened.error(), seal_failed_message) << name;
    }
}

std::vector<std::uint8_t> sealed_identity() {
    const auto blob = seal(bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    EXPECT_TRUE(blob.has_value());
    return blob.value_or(std::vector<std::uint8_t>{});
}

Damages bits_flipped(const std::vector<std::uint8_t>& blob, std::initializer_list<std::size_t> positions) {
    Damages damages;
    for (const std::size_t position : positions) {
        auto altered = blob;
        altered[position] ^= 0x01;
        damages.emplace_back("bit flipped at " + std::to_string(position), altered);
    }
    return damages;
}

TEST(WindowsSeal, OpensWhatItSealedForEveryKindOfContent) {
    std::vector<std::uint8_t> large(70000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 31);
    }
    const std::vector<std::vector<std::uint8_t>> contents = {
        {}, {0x00}, bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"), bytes_of("会话"), large};
    for (const auto& plain : contents) {
        const auto blob = seal(plain);
        ASSERT_TRUE(blob.has_value()) << plain.size();
        EXPECT_NE(*blob, plain);
        const auto opened = unseal(*blob);
        ASSERT_TRUE(opened.has_value()) << plain.size();
        EXPECT_EQ(*opened, plain);
    }
}

TEST(WindowsSeal, SealingTheSameBytesTwiceGivesDifferentBlobs) {
    const auto first = seal(bytes_of("same"));
    const auto second = seal(bytes_of("same"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST(WindowsSeal, AlteredTruncatedOrForeignBlobsDoNotOpen) {
    const auto blob = sealed_identity();
    ASSERT_FALSE(blob.empty());
    const std::size_t size = blob.size();
    // The version, the provider id and the signature at the end.
    Damages damages = bits_flipped(blob, {0, 4, 19, size - 1});
    damages.emplace_back("last byte cut", std::vector<std::uint8_t>(blob.begin(), blob.end() - 1));
    damages.emplace_back("half", std::vector<std::uint8_t>(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(size / 2)));
    damages.emplace_back("empty", std::vector<std::uint8_t>{});
    damages.emplace_back("plain text", bytes_of("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    // A blob as the Linux stand-in writes it: its header, a nonce, ciphertext and tag.
    std::vector<std::uint8_t> stand_in = bytes_of("ksealF");
    for (std::size_t i = 0; i < 24 + 36 + 16; ++i) {
        stand_in.push_back(static_cast<std::uint8_t>(i * 151 + 7));
    }
    damages.emplace_back("Linux stand-in blob", stand_in);
    expect_none_opens(damages);
}

TEST(WindowsSeal, BlobsAlteredInTheirMiddleOrExtendedDoNotOpen) {
    KELO_NOT_UNDER_WINE("Wine's Data Protection API checks neither the master key id and the fields that "
                        "follow it in the middle of a blob, nor bytes appended after its end");
    const auto blob = sealed_identity();
    ASSERT_FALSE(blob.empty());
    // The master key's id, and the middle of the blob.
    Damages damages = bits_flipped(blob, {24, 30, blob.size() / 2});
    auto extended = blob;
    extended.push_back(0);
    damages.emplace_back("byte appended", extended);
    expect_none_opens(damages);
}

}  // namespace
}  // namespace kelo::platform
