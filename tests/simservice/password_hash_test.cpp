// Password hashes: salted, self-describing, and never matching a wrong or malformed input.
#include <gtest/gtest.h>

#include "simservice/password_hash.h"

namespace kelo::sim {
namespace {

// Checks that a stored hash verifies its own password alone and carries what verification needs:
// the scheme, the iteration count and then a salt and hash, parted by $. The tests hash with 1000
// iterations, and the literal prefixes below must agree with that count.
TEST(PasswordHash, VerifiesOnlyTheRightPassword) {
    const std::string stored = hash_password("correct horse", 1000);
    EXPECT_TRUE(verify_password("correct horse", stored));
    EXPECT_FALSE(verify_password("correct horsE", stored));
    EXPECT_FALSE(verify_password("", stored));
    EXPECT_EQ(stored.find("correct"), std::string::npos);
    EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$1000$"));
}

TEST(PasswordHash, UsesAFreshSaltEveryTime) {
    EXPECT_NE(hash_password("same", 1000), hash_password("same", 1000));
}

TEST(PasswordHash, RefusesMalformedStoredHashes) {
    const std::string good = hash_password("pw", 1000);
    // Keeping a valid salt and hash makes an altered prefix the only cause of its refusal.
    const std::string salt_and_hash = good.substr(std::string("pbkdf2-sha256$1000$").size());
    for (const std::string& stored : {std::string(""), std::string("pw"), "md5$1000$" + salt_and_hash,
                                      "pbkdf2-sha256$0$" + salt_and_hash, "pbkdf2-sha256$x$" + salt_and_hash,
                                      good.substr(0, good.size() - 2), good + "00"})
        EXPECT_FALSE(verify_password("pw", stored)) << stored;
}

}  // namespace
}  // namespace kelo::sim
