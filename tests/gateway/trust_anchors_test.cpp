// The anchors a transport compares a chain's end with: the built-in roots and the extra CA,
// matched by subject and key, and the texts that make a client impossible to set up.
#include "gateway/trust_anchors.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "gateway/builtin_roots.h"
#include "gateway/https_client.h"
#include "tests/support/test_ca.h"

namespace kelo::gateway {
namespace {

// Expects a text with exactly one certificate. The checks are EXPECTs because the function returns
// a value, and facts that could not be read come back as a default object beside the recorded
// failure.
CertificateFacts facts_of(const std::string& pem) {
    const auto certificates = certificates_from_pem(pem);
    EXPECT_TRUE(certificates && certificates->size() == 1);
    const auto facts = read_certificate(certificates->front());
    EXPECT_TRUE(facts.has_value());
    return facts.value_or(CertificateFacts{});
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string pem_of(BIO* out) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero. The length is
    // therefore needed, and the bytes are copied before the caller frees the BIO.
    const long length = BIO_get_mem_data(out, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher is given, so the key is written unencrypted and can be loaded without a
    // passphrase.
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return pem_of(out.get());
}

// A self-signed CA certificate for `key`; two serial numbers give two issues of one root, as
// when a root is renewed with its name and key kept.
std::string self_signed_pem(EVP_PKEY* key, long serial) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    // The field counts from zero, so 2 means version 3, the one that allows the extensions added
    // below.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // The serial also scales the validity: 1 gives one hour back and one day ahead, 2 gives two
    // hours back and two days ahead. The two issues thus differ in dates as well as in serial.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600 * serial);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600 * serial);
    // This name belongs to the certificate, so the entry is added in place and the pointer must
    // not be freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Kelo anchor CA"), -1,
                               -1, 0);
    // The name is copied, so this has to follow the entry above; equal subject and issuer are what
    // make the certificate self-issued.
    X509_set_issuer_name(certificate.get(), name);
    // The key must be set before the extensions, because the "hash" identifier is computed from
    // it.
    X509_set_pubkey(certificate.get(), key);
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_subject_key_identifier, "hash"}}) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The certificate stands for both issuer and subject, as it signs itself.
        X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        EXPECT_NE(extension, nullptr);
        // The certificate takes a copy, so the original is freed here in each round.
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last, since a later change to the contents would invalidate the signature.
    // Success is the signature's length, hence the comparison with zero.
    EXPECT_GT(X509_sign(certificate.get(), key, EVP_sha256()), 0);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate.get());
    return pem_of(out.get());
}

TEST(TrustAnchors, HoldTheBuiltInRootsAndTheExtraCaMatchedBySubjectAndKey) {
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    const test::TestCa extra(self_signed_pem(key.get(), 1), key_pem(key.get()));
    // The name must stay identical to the one in self_signed_pem. If they drifted apart, the check
    // below would fail to match by name already and no longer test the key.
    const test::TestCa stranger("Kelo anchor CA");

    const auto anchors = TrustAnchors::from_pem(builtin_root_certificates(), extra.certificate_pem());
    ASSERT_TRUE(anchors.has_value()) << anchors.error();
    EXPECT_TRUE(anchors->contains(facts_of(extra.certificate_pem())));
    // A renewed issue has other bytes but the same subject and key, so comparing whole
    // certificates would wrongly reject it.
    EXPECT_TRUE(anchors->contains(facts_of(self_signed_pem(key.get(), 2))));
    // The same name with another key is another CA.
    EXPECT_FALSE(anchors->contains(facts_of(stranger.certificate_pem())));
    // A server certificate that the extra CA signed is no anchor itself.
    EXPECT_FALSE(anchors->contains(facts_of(extra.issue_server_certificate().certificate_pem)));

    const auto roots_only = TrustAnchors::from_pem(builtin_root_certificates(), "");
    ASSERT_TRUE(roots_only.has_value());
    EXPECT_FALSE(roots_only->contains(facts_of(extra.certificate_pem())));
    // The extra CA adds exactly one anchor, so nothing was dropped or counted twice when the texts
    // were joined.
    EXPECT_EQ(roots_only->certificates().size() + 1, anchors->certificates().size());
}

TEST(TrustAnchors, KeepARootListedTwiceOnce) {
    const std::string bundle(builtin_root_certificates());
    const auto once = TrustAnchors::from_pem(bundle, "");
    // The same bundle goes in as built-in and as extra text, so every root occurs in both and
    // duplicates have to be removed across the two.
    const auto twice = TrustAnchors::from_pem(bundle, bundle);
    ASSERT_TRUE(once.has_value() && twice.has_value());
    EXPECT_EQ(once->certificates().size(), twice->certificates().size());
}

TEST(TrustAnchors, CannotBeMadeFromUnreadableTexts) {
    const test::TestCa ca;
    const std::string pem = ca.certificate_pem();
    // Replaces the first character after the BEGIN line with one that base64 does not use. That
    // line has 27 characters, so the newline is at index 27, the star lands at 28 and the rest
    // continues from 29; the length is unchanged.
    const std::string damaged = pem.substr(0, pem.find('\n') + 1) + "*" + pem.substr(pem.find('\n') + 2);
    struct Texts {
        const char* name;
        std::string builtin;
        std::string extra;
    };
    // A valid extra CA does not make up for missing built-in roots, and a bad extra text is not
    // skipped in favour of good built-in ones. The last block has proper markers and readable
    // base64, so it fails just when its bytes are parsed as a certificate.
    const Texts cases[] = {
        {"no built-in root", "", pem},
        {"a damaged extra certificate", std::string(builtin_root_certificates()), damaged},
        {"an extra text without a certificate", std::string(builtin_root_certificates()), "not a certificate"},
        {"a block that is no certificate", pem,
         "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"},
    };
    for (const Texts& c : cases) {
        const auto anchors = TrustAnchors::from_pem(c.builtin, c.extra);
        ASSERT_FALSE(anchors.has_value()) << c.name;
        // All four causes give the same message, so the case name is what tells them apart when a
        // check fails.
        EXPECT_EQ(anchors.error(), client_setup_failed_message) << c.name;
    }
}

}  // namespace
}  // namespace kelo::gateway
