// Certificates are built with OpenSSL's X509 API; elliptic-curve keys keep the set-up fast.
#include "tests/support/test_ca.h"

#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace kelo::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes P-256 key pairs and X.509 certificates in memory and hands them out as PEM text. One
// TestCa constructor generates the CA's key and certificate and the other parses them from PEM;
// issue_server_certificate then signs with whichever pair is held. The self-signed CA and the
// server certificates both come from new_certificate, which takes a null issuer to mean
// self-signed. An OpenSSL failure passed to require becomes a std::runtime_error, so a half-built
// certificate never leaves these functions.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

// EVP_EC_gen returns null on failure; the unique_ptr does not call its deleter on null, so the
// check can come after the pointer is wrapped.
KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    require(key != nullptr, "key generation failed");
    return key;
}

// The context lets OpenSSL work out values from the certificates themselves: "hash" is computed
// from the subject's public key, and "keyid:always" is taken from the issuer's subject key
// identifier. Both must therefore be in place before the call.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // With no configuration database, `value` has to hold the whole extension; it cannot refer to
    // a named section.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension rejected");
    // X509_add_ext appends (-1) a copy, so the local extension is freed on both outcomes, before
    // require can throw past it.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    require(added == 1, "extension not added");
}

// Whether the certificate's signature, when it is an ECDSA one, has an r and an s of the
// curve's full size.
bool has_full_length_signature(X509* certificate, EVP_PKEY* signer) {
    // A CA loaded from PEM may have another kind of key, whose signature is not an r and s pair;
    // true ends the signing loop after one pass.
    if (EVP_PKEY_base_id(signer) != EVP_PKEY_EC) {
        return true;
    }
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    // d2i_ECDSA_SIG moves the pointer it is given, hence a local one; the bytes still belong to
    // the certificate.
    const unsigned char* bytes = ASN1_STRING_get0_data(signature);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
        d2i_ECDSA_SIG(nullptr, &bytes, ASN1_STRING_length(signature)), &ECDSA_SIG_free);
    require(parsed != nullptr, "unreadable signature");
    // Rounds the bits up to bytes: 256 bits give (256 + 7) / 8 = 32. BN_num_bytes leaves out
    // leading zero bytes, so an r with a zero top byte counts 31 and fails the comparison.
    const int size = (EVP_PKEY_get_bits(signer) + 7) / 8;
    return BN_num_bytes(ECDSA_SIG_get0_r(parsed.get())) == size && BN_num_bytes(ECDSA_SIG_get0_s(parsed.get())) == size;
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; `issuer` null makes it
// self-signed. A server certificate gets `options`' names and validity.
CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                        const ServerCertificateOptions& options = {}) {
    CertPtr certificate(X509_new(), &X509_free);
    require(certificate != nullptr, "allocation failed");
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    require(X509_set_version(certificate.get(), 2) == 1, "version");

    unsigned char serial_bytes[16];
    require(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
    // DER integers are signed. With the top bit cleared (0xFF becomes 0x7F) the serial fits in 16
    // octets without a leading zero octet.
    serial_bytes[0] &= 0x7F;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr),
                                                       &BN_free);
    // Writes into the certificate's own serial field, so only the BIGNUM needs freeing.
    require(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
            "serial");

    const bool expired = issuer != nullptr && options.expired;
    // Offsets are seconds from now. The expired window, -172800 to -3600, still starts before it
    // ends, so the dates are wrong only in being past.
    require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), expired ? -48 * 3600 : -3600) != nullptr,
            "validity");
    require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), expired ? -3600 : 24 * 3600) != nullptr,
            "validity");
    // This points into the certificate: adding the entry changes the subject in place. It must be
    // filled before the issuer name is set, because a self-signed certificate copies it from here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
            "subject");
    require(X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
    require(X509_set_pubkey(certificate.get(), key) == 1, "public key");

    X509* signer = issuer ? issuer : certificate.get();
    // Comes after X509_set_pubkey, because the hash is taken over that key. On a CA it is also
    // what the authority key identifier of issued certificates refers to.
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(certificate.get(), signer, NID_subject_alt_name, options.alternative_names.c_str());
    }
    // Wine's CryptoAPI refuses an ECDSA signature whose r or s has a leading zero byte (about
    // one signature in a hundred), although it is valid; such a signature is made again, so
    // that the Windows tests under Wine meet no refusal of Wine's own.
    do {
        // The signature covers all fields and extensions, so signing comes last. ECDSA uses a
        // fresh random number each time, so another pass gives a different r and s.
        require(X509_sign(certificate.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
    } while (!has_full_length_signature(certificate.get(), issuer_key));
    return certificate;
}

std::string to_pem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    require(out && PEM_write_bio_X509(out.get(), certificate) == 1, "PEM output");
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // `data` points into the BIO's buffer, which has no closing NUL and goes away with `out`; the
    // text is copied by length before that.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string to_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher and password leave the private key unencrypted, so it can be loaded without
    // a passphrase.
    require(out && PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "PEM output");
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct TestCa::Keys {
    KeyPtr key{nullptr, &EVP_PKEY_free};
    CertPtr certificate{nullptr, &X509_free};
};

// The destructor does not run for an object whose constructor threw, and keys_ is a raw pointer,
// so the handler deletes it before passing the error on.
TestCa::TestCa(const std::string& common_name) : keys_(new Keys) {
    try {
        keys_->key = new_key();
        keys_->certificate = new_certificate(keys_->key.get(), common_name, nullptr, keys_->key.get());
        certificate_pem_ = to_pem(keys_->certificate.get());
    } catch (...) {
        delete keys_;
        throw;
    }
}

// Keys is complete here, as delete needs; since copying is deleted, no two TestCa objects share
// one.
TestCa::~TestCa() { delete keys_; }

TestCa::TestCa(const std::string& certificate_pem, const std::string& private_key_pem) : keys_(new Keys) {
    try {
        // A BIO_new_mem_buf BIO reads the caller's string without copying it; both strings outlive
        // the BIOs.
        std::unique_ptr<BIO, decltype(&BIO_free)> certificate_text(
            BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> key_text(
            BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), &BIO_free);
        require(certificate_text && key_text, "allocation failed");
        keys_->certificate.reset(PEM_read_bio_X509(certificate_text.get(), nullptr, nullptr, nullptr));
        keys_->key.reset(PEM_read_bio_PrivateKey(key_text.get(), nullptr, nullptr, nullptr));
        require(keys_->certificate && keys_->key, "unreadable CA certificate or key");
        // Keeps the text exactly as given instead of encoding the parsed certificate again.
        certificate_pem_ = certificate_pem;
    } catch (...) {
        delete keys_;
        throw;
    }
}

ServerCredentials TestCa::issue_server_certificate(const ServerCertificateOptions& options) const {
    // Each call makes a new key, which afterwards exists only as the returned PEM text.
    KeyPtr key = new_key();
    CertPtr certificate =
        new_certificate(key.get(), "127.0.0.1", keys_->certificate.get(), keys_->key.get(), options);
    return ServerCredentials{to_pem(certificate.get()), to_pem(key.get())};
}

}  // namespace kelo::test
