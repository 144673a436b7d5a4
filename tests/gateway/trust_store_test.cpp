// The built-in roots and the extra certificates of development and test builds.
#include "gateway/trust_store.h"

#include <gtest/gtest.h>

#include "gateway/builtin_roots.h"
#include "tests/gateway/gateway_fixture.h"

namespace kelo::test {
namespace {

using gateway::add_pem_certificates;
using gateway::shared_trust_store;

// Counts the certificates that OpenSSL holds in a store, and uses that count to check what
// shared_trust_store and add_pem_certificates put there. Stores from shared_trust_store are
// compared by pointer: equal arguments must give the same store, and another text or another flag
// a different one. The tests do not free these shared stores, while the store that the last test
// creates itself is freed by it.
int certificates_in(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    int certificates = 0;
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        // A store can hold other objects too, such as revocation lists, so each object adds 1 or 0
        // by its type.
        certificates += X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509;
    }
    return certificates;
}

TEST(TrustStore, HoldsEveryBuiltInRoot) {
    const std::string_view bundle = gateway::builtin_root_certificates();
    std::size_t blocks = 0;
    // Counting the BEGIN lines gives the expected number without parsing, so a root that is
    // dropped while loading shows up as a difference.
    for (std::size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++blocks;
    }
    ASSERT_GT(blocks, 100u);
    auto store = shared_trust_store("");
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(static_cast<std::size_t>(certificates_in(*store)), blocks);
}

TEST(TrustStore, IsBuiltOncePerSetOfExtraCertificates) {
    const std::string& extra = shared_test_ca().certificate_pem();
    auto first = shared_trust_store(extra);
    auto second = shared_trust_store(extra);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, *second);
    EXPECT_NE(*first, *shared_trust_store(""));
    // The one test CA comes on top of the built-in roots and does not replace them.
    EXPECT_EQ(certificates_in(*first), certificates_in(*shared_trust_store("")) + 1);
}

TEST(TrustStore, HoldsOnlyTheExtraCertificatesWhenAskedTo) {
    const std::string& extra = shared_test_ca().certificate_pem();
    auto alone = shared_trust_store(extra, true);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(certificates_in(*alone), 1);
    EXPECT_NE(*alone, *shared_trust_store(extra));
    EXPECT_EQ(*alone, *shared_trust_store(extra, true));
    // Without a certificate such a store would trust nothing and every connection would fail
    // later and less clearly.
    auto empty = shared_trust_store("", true);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "无法初始化安全网络连接");
}

TEST(TrustStore, RefusesExtraTextThatIsNoCertificate) {
    const std::string damaged = [] {
        std::string pem = shared_test_ca().certificate_pem();
        // The middle of the text falls in the base64 body, where '!' is not a valid character,
        // while the BEGIN and END lines stay intact.
        pem[pem.size() / 2] = '!';
        return pem;
    }();
    for (const std::string& extra : {std::string("not a certificate"), damaged}) {
        auto store = shared_trust_store(extra);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), "无法初始化安全网络连接");
    }
}

TEST(TrustStore, AddsEachCertificateOfAPemText) {
    TestCa other("Another test CA");
    X509_STORE* store = X509_STORE_new();
    EXPECT_TRUE(add_pem_certificates(store, shared_test_ca().certificate_pem() + other.certificate_pem()));
    EXPECT_EQ(certificates_in(store), 2);
    // Text without a certificate counts as a failure here, although shared_trust_store("")
    // succeeds with the built-in roots alone.
    EXPECT_FALSE(add_pem_certificates(store, ""));
    X509_STORE_free(store);
}

}  // namespace
}  // namespace kelo::test
