// Reading certificates from DER and PEM: the facts agree with OpenSSL's reading of the same
// certificates (test certificates and every built-in root), and bytes that are not one
// well-formed certificate are refused however they are cut or bent.
#include "gateway/x509_certificate.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "gateway/builtin_roots.h"
#include "tests/support/test_ca.h"

namespace kelo::gateway {
namespace {

using namespace std::string_literals;

// Reads real certificates with OpenSSL and with the gateway's own reader side by side, then gives
// that reader hand-built DER for rare and broken shapes. The DER is built from the inside out: tlv
// wraps content in a tag and a length, extension and alternative_names wrap the names, and
// certificate_with puts the result into a whole certificate. The hand-built certificates have
// dummy keys and signatures, so they test structure and not validity.
std::unique_ptr<X509, decltype(&X509_free)> parse_pem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    return {PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free};
}

// Encodes an OpenSSL object with its i2d function, so that the result can be compared byte for
// byte with what the reader returns.
template <typename T, typename Encode>
std::string der_of(T* value, Encode encode) {
    // Starting from a null pointer makes the i2d function allocate the buffer itself, which is why
    // it has to be released with OPENSSL_free below.
    unsigned char* bytes = nullptr;
    const int length = encode(value, &bytes);
    // A failed encoding reports a length of zero or less and becomes an empty string.
    std::string der(reinterpret_cast<const char*>(bytes), length > 0 ? static_cast<std::size_t>(length) : 0);
    OPENSSL_free(bytes);
    return der;
}

std::string der_of(X509* certificate) { return der_of(certificate, i2d_X509); }

// A DER element: tag, definite length and content.
std::string tlv(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    // DER demands the shortest length form. Content of 5 bytes gets the length 05, 200 bytes get
    // 81 C8, and 300 bytes get 82 01 2C. The last form has two length bytes, so content must stay
    // below 65536 bytes.
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
    } else if (length < 0x100) {
        out += {'\x81', static_cast<char>(length)};
    } else {
        out += {'\x82', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    }
    return out + content;
}

// A name with a single attribute: sequence, set, sequence, then the attribute's identifier and its
// text "x". It serves as both issuer and subject.
const std::string name_der = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03"s) + tlv(0x0c, "x"))));
// The s suffix matters here: the bit string begins with a zero byte (no unused bits), and a plain
// literal would end at it and give empty content.
const std::string key_der = tlv(0x30, tlv(0x30, tlv(0x06, "\x2a\x86\x48\xce\x3d\x02\x01"s)) + tlv(0x03, "\0\x04"s));

std::string extension(const std::string& oid, const std::string& value, bool critical = false) {
    // The critical flag is written only when it is true, because DER leaves out a value that
    // equals its default. The value is thus the second element of the sequence in one case and the
    // third in the other.
    return tlv(0x30, tlv(0x06, oid) + (critical ? tlv(0x01, "\xff"s) : "") + tlv(0x04, value));
}

std::string alternative_names(const std::string& names) { return extension("\x55\x1d\x11"s, tlv(0x30, names)); }

// A certificate of the usual shape whose to-be-signed part ends in `tail` (the extensions).
std::string certificate_with(const std::string& tail, bool with_version = true) {
    // The fields follow the fixed order of a certificate: version, serial number, signature
    // algorithm, issuer, validity, subject, public key, then the tail. Without the version the
    // first element is the serial number, so a reader has to look at the tag to tell the two
    // apart.
    const std::string tbs = tlv(0x30, (with_version ? tlv(0xa0, tlv(0x02, "\x02")) : "") + tlv(0x02, "\x01") +
                                          tlv(0x30, tlv(0x06, "\x2a\x86\x48\xce\x3d\x04\x03\x02"s)) + name_der +
                                          tlv(0x30, tlv(0x17, "250101000000Z") + tlv(0x17, "350101000000Z")) +
                                          name_der + key_der + tail);
    return tlv(0x30, tbs + tlv(0x30, tlv(0x06, "\x2a\x86\x48\xce\x3d\x04\x03\x02"s)) + tlv(0x03, "\0\x01"s));
}

TEST(ReadCertificate, AgreesWithOpenSslOnAServerCertificate) {
    const test::TestCa ca;
    const auto credentials = ca.issue_server_certificate(
        {"IP:127.0.0.1,DNS:localhost,DNS:*.example.com,IP:::1,email:ops@example.com,URI:https://example.com/"});
    auto parsed = parse_pem(credentials.certificate_pem);
    ASSERT_NE(parsed, nullptr);

    const auto facts = read_certificate(der_of(parsed.get()));
    ASSERT_TRUE(facts.has_value());
    // Subject and public key are compared as complete DER elements, with their outer tag and
    // length, and not as their bare content.
    EXPECT_EQ(facts->subject, der_of(X509_get_subject_name(parsed.get()), i2d_X509_NAME));
    EXPECT_EQ(facts->public_key, der_of(X509_get_X509_PUBKEY(parsed.get()), i2d_X509_PUBKEY));
    EXPECT_EQ(facts->dns_names, (std::vector<std::string>{"localhost", "*.example.com"}));
    EXPECT_EQ(facts->ip_addresses, (std::vector<std::string>{"\x7f\0\0\x01"s, std::string(15, '\0') + "\x01"}));
}

TEST(ReadCertificate, ReadsEveryBuiltInRootAsOpenSslDoes) {
    const std::string_view bundle = builtin_root_certificates();
    const auto certificates = certificates_from_pem(bundle);
    ASSERT_TRUE(certificates.has_value());

    // OpenSSL walks the same bundle in step with the list from certificates_from_pem, so the index
    // ties both readings of a root together.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())),
                                                 &BIO_free);
    std::size_t index = 0;
    while (X509* raw = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        // Taking ownership at once frees the certificate in each round, also when an ASSERT below
        // leaves the test early.
        std::unique_ptr<X509, decltype(&X509_free)> root(raw, &X509_free);
        // Stops before the access below if the gateway's reader found fewer certificates than
        // OpenSSL.
        ASSERT_LT(index, certificates->size());
        EXPECT_EQ((*certificates)[index], der_of(root.get())) << "root " << index;
        const auto facts = read_certificate((*certificates)[index]);
        ASSERT_TRUE(facts.has_value()) << "root " << index;
        EXPECT_EQ(facts->subject, der_of(X509_get_subject_name(root.get()), i2d_X509_NAME)) << "root " << index;
        ++index;
    }
    // Without a lower bound the test would also pass on an empty bundle, where the loop does not
    // run at all. The next check catches the opposite of the one in the loop: more certificates
    // than OpenSSL found.
    EXPECT_GT(index, 50u);
    EXPECT_EQ(index, certificates->size());
}

TEST(ReadCertificate, ReadsTheShapesACertificateMayHave) {
    // A version 1 certificate: no version field, no extensions.
    const auto v1 = read_certificate(certificate_with("", false));
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->subject, name_der);
    EXPECT_EQ(v1->public_key, key_der);
    EXPECT_TRUE(v1->dns_names.empty());

    // A critical alternative-names extension among others, with names of kinds not read.
    const std::string names = tlv(0x81, "ops@example.com") + tlv(0x82, "service.example.com") +
                              tlv(0xa4, name_der) + tlv(0x87, "\x0a\0\0\x01"s);
    // Another extension comes first, so the reader has to find the names by identifier and not by
    // position. Here the critical flag stands between identifier and value. Names tagged 0x81
    // (email) and 0xa4 (directory name) must be passed over without refusing the certificate, and
    // the address after them must still be read.
    const auto v3 = read_certificate(certificate_with(
        tlv(0xa3, tlv(0x30, extension("\x55\x1d\x13"s, tlv(0x30, "")) +
                                extension("\x55\x1d\x11"s, tlv(0x30, names), true)))));
    ASSERT_TRUE(v3.has_value());
    EXPECT_EQ(v3->dns_names, std::vector<std::string>{"service.example.com"});
    EXPECT_EQ(v3->ip_addresses, std::vector<std::string>{"\x0a\0\0\x01"s});
}

TEST(ReadCertificate, RefusesWhatIsNotOneWellFormedCertificate) {
    const std::string good = certificate_with(tlv(0xa3, tlv(0x30, alternative_names(tlv(0x82, "a.example")))));
    // Shows that the unbent form is accepted, so the refusals below come from the change made in
    // each case and not from the hand-built base.
    ASSERT_TRUE(read_certificate(good).has_value());

    // Tries each proper prefix, the empty string included, so a cut falls once inside every tag,
    // length and content.
    for (std::size_t length = 0; length < good.size(); ++length) {
        EXPECT_FALSE(read_certificate(good.substr(0, length)).has_value()) << "cut at " << length;
    }
    struct Bent {
        const char* name;
        std::string bytes;
    };
    // Each entry should be refused for the reason in its name. In the cut name, for example, 82 09
    // announces nine bytes but a single one follows. The tag 0xbf has its five low bits set, which
    // means that the tag number continues in the next bytes.
    const Bent bent[] = {
        {"a byte after the certificate", good + "\0"s},
        {"two certificates", good + good},
        {"indefinite length", "\x30\x80"s + good.substr(2) + "\0\0"s},
        {"length longer than the bytes", "\x30\x84\x7f\xff\xff\xff"s + good.substr(2)},
        {"five length bytes", "\x30\x85\0\0\0\0\x05"s + good.substr(2)},
        {"a set instead of the outer sequence", "\x31"s + good.substr(1)},
        {"alternative names twice",
         certificate_with(tlv(0xa3, tlv(0x30, alternative_names(tlv(0x82, "a.example")) +
                                                  alternative_names(tlv(0x82, "b.example")))))},
        {"alternative names that are not a sequence",
         certificate_with(tlv(0xa3, tlv(0x30, extension("\x55\x1d\x11"s, tlv(0x04, "x")))))},
        {"a name cut inside the names", certificate_with(tlv(0xa3, tlv(0x30, alternative_names("\x82\x09"s + "a"))))},
        {"an extension without its value", certificate_with(tlv(0xa3, tlv(0x30, tlv(0x30, tlv(0x06, "\x55\x1d\x11"s)))))},
        {"something after the extensions", certificate_with(tlv(0xa3, tlv(0x30, "")) + tlv(0x02, "\x01"))},
        {"no subject public key", tlv(0x30, tlv(0x30, tlv(0x02, "\x01") + tlv(0x30, "") + name_der +
                                                          tlv(0x30, "") + name_der) +
                                                 tlv(0x30, "") + tlv(0x03, "\0"s))},
        {"a high tag number", certificate_with(tlv(0xbf, "\x01"s))},
    };
    for (const Bent& b : bent) {
        EXPECT_FALSE(read_certificate(b.bytes).has_value()) << b.name;
    }
}

TEST(CertificatesFromPem, GivesEveryBlockInOrderAndRefusesDamagedOnes) {
    const test::TestCa first("First CA");
    const test::TestCa second("Second CA");
    const std::string pem = "Bag Attributes: ignored\n" + first.certificate_pem() + "\nbetween\n" + second.certificate_pem();
    const auto certificates = certificates_from_pem(pem);
    ASSERT_TRUE(certificates.has_value());
    ASSERT_EQ(certificates->size(), 2u);
    // Text before and between the blocks must not end up in the result or shift the order.
    EXPECT_EQ((*certificates)[0], der_of(parse_pem(first.certificate_pem()).get()));
    EXPECT_EQ((*certificates)[1], der_of(parse_pem(second.certificate_pem()).get()));

    // Text without any block is an empty list and not an error, unlike a block that is damaged.
    EXPECT_EQ(certificates_from_pem("no certificate here"), std::vector<std::string>{});

    const std::string text = first.certificate_pem();
    // Points at the first base64 character, just after the BEGIN line.
    const std::size_t body = text.find('\n') + 1;
    // In order: a character outside the base64 alphabet, a missing END line, one character dropped
    // so that the base64 groups of four no longer come out even, a block without content, and
    // padding in the middle of the data.
    const std::string damaged[] = {
        text.substr(0, body) + "*" + text.substr(body + 1),
        text.substr(0, text.find("-----END")),
        text.substr(0, body) + text.substr(body + 1),
        "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\nQUJD=A==\n-----END CERTIFICATE-----\n",
    };
    for (const std::string& d : damaged) {
        EXPECT_FALSE(certificates_from_pem(d).has_value()) << d;
    }
}

}  // namespace
}  // namespace kelo::gateway
