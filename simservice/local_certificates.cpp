// Making and checking the local certificates with OpenSSL: P-256 keys, SHA-256 signatures, a
// random 127-bit serial number, and the extensions a TLS client verifies for a server named by
// its IP address.
#include "simservice/local_certificates.h"

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kelo::sim {
namespace {

namespace fs = std::filesystem;

// Hands back the paths of an authority certificate, a server certificate and the server's key,
// making them anew when the stored ones fail a check. ensure_local_certificates prepares the
// directory, takes the lock and asks usable about the files. On a refusal it builds both
// certificates and their PEM texts in memory, then swaps the files in one by one through
// replace_file. The lock is held from the check to the last rename, so a waiting process finds
// finished files. OpenSSL's own error details are cleared, and callers get one of the fixed
// sentences below.
constexpr const char* no_state_dir = "the state directory cannot be made";
constexpr const char* not_lockable = "the state directory cannot be locked";
constexpr const char* not_made = "the local certificates cannot be made";
constexpr const char* not_written = "the local certificates cannot be written";
constexpr const char* loopback = "127.0.0.1";

// These deleters let every early return below release its OpenSSL object; unique_ptr does not call
// them for a null pointer.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Holds an exclusive lock on a file in the state directory while it lives.
class DirectoryLock {
public:
    // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link. O_CLOEXEC keeps a
    // program started by this process from inheriting the descriptor and holding the lock on.
    explicit DirectoryLock(const fs::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0) {
            int result;
            // flock waits until another holder lets go; a signal can cut that wait short with
            // EINTR, which is no refusal, so it asks again.
            do {
                result = ::flock(fd_, LOCK_EX);
            } while (result != 0 && errno == EINTR);
            locked_ = result == 0;
        }
    }
    // Closing the descriptor also releases the lock. The file itself stays: were it deleted, two
    // processes could each lock a different file under the same name.
    ~DirectoryLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice and drop the lock early.
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    // Stays false when the open or the lock fails, so the caller must ask locked() before relying
    // on the lock.
    bool locked_ = false;
};

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << input.rdbuf();
    if (!input.good() && !input.eof()) {
        return std::nullopt;
    }
    return text.str();
}

// The BIO reads straight from the caller's text without copying it, so the text must outlive this
// call; the parsed certificate does not depend on it. Text that holds no certificate gives null.
Certificate parse_certificate(std::string_view pem) {
    Bio input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Certificate(input ? PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key parse_private_key(std::string_view pem) {
    Bio input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Whether the certificate is valid now and still for longer than the renewal period.
bool valid_for_a_while(const X509* certificate) {
    // With 30 days of renewal, a certificate with 31 days left passes and one with 29 days left is
    // replaced. X509_cmp_time returns 0 for a time it cannot read, which fails both strict
    // comparisons.
    std::time_t now = std::time(nullptr);
    std::time_t until = now + std::chrono::duration_cast<std::chrono::seconds>(local_certificate_renewal).count();
    return X509_cmp_time(X509_get0_notBefore(certificate), &now) < 0 &&
           X509_cmp_time(X509_get0_notAfter(certificate), &until) > 0;
}

// A private key file counts only while nobody but its owner, this user, can read it.
bool private_to_this_user(const fs::path& file) {
    // lstat looks at the name itself, so a symbolic link is refused as not being a regular file.
    // The mask 077 covers group and others: mode 0600 leaves 0 and passes, 0640 leaves 040 and
    // fails.
    struct stat status{};
    return ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

bool usable(const LocalCertificates& files) {
    const auto authority_pem = read_text(files.authority);
    const auto certificate_pem = read_text(files.certificate);
    // A key file with the wrong owner or mode is treated like a missing one, which leads to a
    // whole new set.
    const auto key_pem = private_to_this_user(files.private_key) ? read_text(files.private_key) : std::nullopt;
    if (!authority_pem || !certificate_pem || !key_pem) {
        return false;
    }
    const Certificate authority = parse_certificate(*authority_pem);
    const Certificate certificate = parse_certificate(*certificate_pem);
    const Key key = parse_private_key(*key_pem);
    // The null checks come first because the calls after them dereference the pointers.
    // X509_verify checks a signature only, so the address, the key match and the dates each need a
    // test of their own.
    const bool whole = authority && certificate && key &&
                       X509_verify(authority.get(), X509_get0_pubkey(authority.get())) == 1 &&
                       X509_verify(certificate.get(), X509_get0_pubkey(authority.get())) == 1 &&
                       X509_check_private_key(certificate.get(), key.get()) == 1 &&
                       X509_check_ip_asc(certificate.get(), loopback, 0) == 1 && valid_for_a_while(authority.get()) &&
                       valid_for_a_while(certificate.get());
    // Failed parsing leaves entries in this thread's OpenSSL error queue, where a later TLS call
    // could take them for its own.
    ERR_clear_error();
    return whole;
}

bool add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added; -1
    // appends it at the end.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool set_random_serial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    // Clearing the top bit turns a first byte of 0xf3 into 0x73, so the number keeps within 127
    // bits and its DER form needs no extra leading byte.
    bytes[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool set = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return set;
}

// A certificate for `subject_key`; self-signed when `issuer` is null, which makes it the
// authority, otherwise the loopback server's certificate signed with `issuer_key`.
Certificate make_certificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    Certificate certificate(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 || !set_random_serial(certificate.get())) {
        return nullptr;
    }
    const long lifetime = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(local_certificate_lifetime).count());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto text = [](const char* value) { return reinterpret_cast<const unsigned char*>(value); };
    // The start lies an hour back, so a slightly slow clock accepts the certificate and the strict
    // start check in usable passes at once. The issuer name is set last because it is copied: a
    // self-signed certificate needs its own name complete by then.
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime) == nullptr ||
        X509_set_pubkey(certificate.get(), subject_key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("Kelo"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text(common_name), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) != 1) {
        return nullptr;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extensions take their key identifiers from this context: "hash" from the subject's
    // public key, which is already set, and "keyid" from the issuer's certificate.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    const bool authority = issuer == nullptr;
    bool extended = add_extension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    // pathlen:0 lets the authority sign server certificates but no further authority below it.
    if (authority) {
        extended = extended && add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                   add_extension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // "keyid:always" fails unless the issuer carries a subject key identifier, which the
        // authority got above. The address check in usable reads the IP entry of the alternative
        // name, not the common name.
        extended = extended && add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE") &&
                   add_extension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature") &&
                   add_extension(certificate.get(), &context, NID_ext_key_usage, "serverAuth") &&
                   add_extension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always") &&
                   add_extension(certificate.get(), &context, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // Signing comes last because the signature covers every field and extension set before it.
    if (!extended || X509_sign(certificate.get(), issuer_key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return certificate;
}

std::optional<std::string> certificate_pem(X509* certificate) {
    Bio output(BIO_new(BIO_s_mem()));
    if (!output || PEM_write_bio_X509(output.get(), certificate) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(output.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> private_key_pem(EVP_PKEY* key) {
    Bio output(BIO_new(BIO_s_mem()));
    if (!output || PEM_write_bio_PrivateKey(output.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(output.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Replaces `file` with `text` at once: written beside it with `mode` from the first byte on,
// flushed, then renamed over it, so that a reader sees the old file or the new one, never half.
bool replace_file(const fs::path& file, std::string_view text, mode_t mode) {
    // The temporary file sits in the same directory because rename replaces a file atomically only
    // within one file system. A leftover from an interrupted run is removed first, or O_EXCL would
    // refuse to create it.
    const fs::path temporary = file.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    // write may take only part of the text: of 1000 bytes it may take 600, and the next round
    // sends the other 400.
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // fchmod undoes the umask, which would turn 0644 into 0600 under 077. fsync comes before the
    // rename, so that after a crash the final name does not lead to unwritten data.
    const bool flushed = written == text.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!flushed || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::expected<LocalCertificates, std::string> ensure_local_certificates(const fs::path& state_dir) {
    std::error_code error;
    fs::create_directories(state_dir, error);
    // The mode is set on an existing directory too, not just on a new one.
    if (error || !fs::is_directory(state_dir, error) || ::chmod(state_dir.c_str(), 0700) != 0) {
        return std::unexpected(std::string(no_state_dir));
    }
    const DirectoryLock lock(state_dir / ".certificates.lock");
    if (!lock.locked()) {
        return std::unexpected(std::string(not_lockable));
    }
    const LocalCertificates files{state_dir / local_authority_file, state_dir / local_certificate_file,
                                  state_dir / local_private_key_file};
    if (usable(files)) {
        return files;
    }

    const Key authority_key(EVP_EC_gen("P-256"));
    const Key server_key(EVP_EC_gen("P-256"));
    if (!authority_key || !server_key) {
        ERR_clear_error();
        return std::unexpected(std::string(not_made));
    }
    const Certificate authority = make_certificate(authority_key.get(), "Kelo local simulation authority", nullptr,
                                                   authority_key.get());
    const Certificate certificate =
        authority ? make_certificate(server_key.get(), loopback, authority.get(), authority_key.get()) : nullptr;
    // All three texts exist before any file is touched, so a failure up to here leaves the old
    // files as they were.
    const auto authority_text = authority ? certificate_pem(authority.get()) : std::nullopt;
    const auto certificate_text = certificate ? certificate_pem(certificate.get()) : std::nullopt;
    const auto key_text = private_key_pem(server_key.get());
    ERR_clear_error();
    if (!authority_text || !certificate_text || !key_text) {
        return std::unexpected(std::string(not_made));
    }
    // The authority goes last: a pair that was only half replaced is not usable and is made again.
    if (!replace_file(files.private_key, *key_text, 0600) || !replace_file(files.certificate, *certificate_text, 0644) ||
        !replace_file(files.authority, *authority_text, 0644)) {
        // After a stop with only the key replaced, the key no longer matches the certificate; with
        // the certificate replaced too, its signature fails against the old authority. Either way
        // usable refuses the set next time.
        return std::unexpected(std::string(not_written));
    }
    return files;
}

}  // namespace kelo::sim
