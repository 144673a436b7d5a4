// UTF-8 validation: well-formed text passes, every kind of malformed sequence fails.
#include "storage/utf8.h"

#include <gtest/gtest.h>

#include "tests/storage/store_test_fixture.h"

namespace kelo::storage {
namespace {

// Runs a table of byte strings through is_valid_utf8 and compares each verdict with the expected
// one. The bytes are kept in a std::string so that a case can hold a NUL by giving its length.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(Utf8Validation, AcceptsWellFormedAndRejectsMalformedSequences) {
    // Several cases sit right at a limit: F4 8F BF BF encodes U+10FFFF and passes, while F4 90 80
    // 80 would be one higher and fails. C0 AF spells "/" in two bytes instead of one.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "device-1", true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte Chinese", "\xe4\xbc\x9a\xe8\xaf\x9d", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"U+FFFF", "\xef\xbf\xbf", true},
        {"nul byte", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"overlong two-byte", "\xc0\xaf", false},
        {"overlong C1 lead", "\xc1\xbf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"overlong four-byte", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead F5", "\xf5\x80\x80\x80", false},
        {"byte FF", "\xff", false},
        {"truncated at end", "ok\xe4\xb8", false},
        {"continuation replaced by ascii", "\xe4" "a\x9a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(testing::bytes_of(c.bytes)), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace kelo::storage
