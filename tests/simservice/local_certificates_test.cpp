// The certificates the service makes for itself in a user's state directory: an authority
// and a 127.0.0.1 server certificate signed by it, the server key private to its owner, no key
// of the authority anywhere; kept while they are whole, made again when they are not.
#include "simservice/local_certificates.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelo::sim::ensure_local_certificates;

// A fresh folder of its own for one case, removed with everything in it afterwards.
class TempDir {
public:
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and
    // pattern holds the real path afterwards. If it fails, the constructor throws, the destructor
    // does not run and there is nothing to remove.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelo-certs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
        root_ = pattern;
    }
    // The overload taking an error_code is used so that a failed removal is not thrown out of a
    // destructor, which would end the whole test program.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Bytes are read unchanged, so two results can be compared to tell whether a file was rewritten. A
// file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// The BIO reads straight from pem without copying it, so pem must live until the parse is done.
// Text that holds no certificate gives an empty pointer, which the caller has to check.
Certificate certificate_in(const fs::path& file) {
    const std::string pem = read_text(file);
    BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Certificate certificate(PEM_read_bio_X509(input, nullptr, nullptr, nullptr));
    BIO_free(input);
    return certificate;
}

// The mask drops the file type bits. A path that cannot be read gives 0, which matches neither of
// the expected modes and so fails the comparison.
mode_t mode_of(const fs::path& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(LocalCertificates, MakesAnAuthorityAndALoopbackCertificateWithAPrivateKey) {
    TempDir home;
    // Neither of the two folder levels exists yet, so the call must create the parent as well.
    const fs::path state = home.root() / "state" / "simulation";
    auto made = ensure_local_certificates(state);
    ASSERT_TRUE(made.has_value()) << made.error();

    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(made->private_key), 0600u);
    // The authority's key is never written: only the three files and the lock are there.
    EXPECT_EQ(names_in(state), (std::set<std::string>{".certificates.lock", "ca.pem", "server.pem", "server-key.pem"}));

    const Certificate authority = certificate_in(made->authority);
    const Certificate server = certificate_in(made->certificate);
    ASSERT_TRUE(authority && server);
    X509_STORE* store = X509_STORE_new();
    // The store takes a reference of its own; freeing the store and the authority pointer
    // separately is therefore correct.
    X509_STORE_add_cert(store, authority.get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // No intermediate certificates are passed, so the server certificate must be signed directly
    // by the authority in the store.
    X509_STORE_CTX_init(context, store, server.get(), nullptr);
    // Address and purpose are set after the init call, which sets up the context's parameters, and
    // before the verification that reads them.
    X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(context), "127.0.0.1");
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    EXPECT_EQ(X509_verify_cert(context), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.2", 0), 0);
    EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 0);
    // The authority signs servers, no further authority.
    EXPECT_EQ(X509_get_pathlen(authority.get()), 0);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
}

TEST(LocalCertificates, KeepsWholeCertificatesAndRemakesDamagedOnes) {
    struct Case {
        const char* name;
        // What happens to the directory between the two starts.
        void (*change)(const fs::path& state);
        bool kept;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"the server key readable by others", [](const fs::path& state) { fs::permissions(state / "server-key.pem", fs::perms::others_read, fs::perm_options::add); }, false},
        {"the authority removed", [](const fs::path& state) { fs::remove(state / "ca.pem"); }, false},
        {"the certificate damaged", [](const fs::path& state) { std::ofstream(state / "server.pem") << "-----BEGIN CERTIFICATE-----\nAAAA\n"; }, false},
        {"the key of another pair", [](const fs::path& state) {
             // The second pair is made in a sibling folder. Each file is then whole on its own,
             // and only the comparison between the files can show that they do not belong
             // together.
             const fs::path other = state.parent_path() / "other";
             // A failed assertion here leaves only this function; the loop that called it goes on
             // with the row.
             ASSERT_TRUE(ensure_local_certificates(other).has_value());
             // The target already exists, and without overwrite_existing the copy would throw.
             fs::copy_file(other / "server-key.pem", state / "server-key.pem", fs::copy_options::overwrite_existing);
         }, false},
        {"the authority of another pair", [](const fs::path& state) {
             const fs::path other = state.parent_path() / "other";
             ASSERT_TRUE(ensure_local_certificates(other).has_value());
             fs::copy_file(other / "ca.pem", state / "ca.pem", fs::copy_options::overwrite_existing);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path state = home.root() / "state" / "simulation";
        ASSERT_TRUE(ensure_local_certificates(state).has_value());
        // Both texts are remembered before the change, since the second start may replace the
        // files.
        const std::string authority = read_text(state / "ca.pem");
        const std::string key = read_text(state / "server-key.pem");
        c.change(state);
        auto again = ensure_local_certificates(state);
        ASSERT_TRUE(again.has_value()) << again.error();
        // Kept means that both texts are unchanged, so one difference is enough for a remade set.
        // With the authority removed, a new ca.pem differs from the remembered one, which gives
        // false as expected.
        EXPECT_EQ(read_text(state / "ca.pem") == authority && read_text(state / "server-key.pem") == key, c.kept);
        // This holds for each row, including the one that widened the key's mode to 0604.
        EXPECT_EQ(mode_of(state / "server-key.pem"), 0600u);
    }
}

TEST(LocalCertificates, FailsWhereTheDirectoryCannotBeMade) {
    TempDir home;
    // A plain file stands where a folder is needed. Unlike missing permissions, this also stops a
    // test run as root.
    std::ofstream(home.root() / "a-file") << "x";
    auto made = ensure_local_certificates(home.root() / "a-file" / "simulation");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "the state directory cannot be made");
}

}  // namespace
