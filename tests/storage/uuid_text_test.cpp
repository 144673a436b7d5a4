// UUID text: the four accepted request-number forms, what is refused, and the canonical
// lower-case form written back.
#include "storage/uuid_text.h"

#include <gtest/gtest.h>

namespace kelo::storage {
namespace {

constexpr const char* canonical = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff";

TEST(UuidText, AcceptsTheFourFormsInEitherCaseAndWritesThemLowerCaseHyphenated) {
    const char* accepted[] = {
        "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff",
        "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FF",
        "0f1e2d3c4b5a49788695a4b3c2d1e0ff",
        "0F1E2D3C4B5A49788695A4B3C2D1E0FF",
        "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff}",
        "{0F1E2D3C-4b5a-4978-8695-a4b3c2d1e0FF}",
        "urn:uuid:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff",
        "URN:UUID:0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FF",
        "Urn:Uuid:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff",
    };
    for (const char* text : accepted) {
        const auto parsed = parse_uuid(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(format_uuid(*parsed), canonical) << text;
    }
}

TEST(UuidText, RefusesEveryOtherText) {
    const char* refused[] = {
        "",
        "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f",           // one digit short
        "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff0",         // one digit long
        "0f1e2d3c4-b5a-4978-8695-a4b3c2d1e0ff",          // hyphen moved
        "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fg",          // not hexadecimal
        "0f1e2d3c-4b5a-4978-8695_a4b3c2d1e0ff",          // wrong separator
        "0f1e2d3c4b5a49788695a4b3c2d1e0f-",              // 32 characters with a hyphen
        " 0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f",          // padded
        "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff)",        // unbalanced braces
        "(0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff)",
        "{0f1e2d3c4b5a49788695a4b3c2d1e0ff}",            // braces around the bare digits
        "urn:uuix:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff", // wrong prefix
        "urn:uuid:0f1e2d3c4b5a49788695a4b3c2d1e0ff",     // prefix before the bare digits
        "uuid:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff",
        "+0f1e2d3-4b5a-4978-8695-a4b3c2d1e0ff",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parse_uuid(text).has_value()) << '"' << text << '"';
    }
}

TEST(UuidText, RandomUuidGetsVersionFourAndTheStandardVariant) {
    UuidBytes zeros{};
    UuidBytes ones{};
    ones.fill(0xff);
    EXPECT_EQ(format_uuid(as_random_uuid(zeros)), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(format_uuid(as_random_uuid(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace kelo::storage
