// The page table compiled into the client against the page the build produced: every built
// file is there, served with its type and its exact bytes, and the entry page's policy holds
// the hash of the module script it loads.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "page/embedded_page.h"

namespace kelo::core {
namespace {

// Holds the compiled-in page table against the build's output directory, read from disk while the
// tests run. The expected types and hashes are worked out by the helpers here, not by the
// embedder's functions, so a mistake there is not repeated in the expectation. The directory must
// be the one the table was generated from, or bytes, counts and hashes differ.
const std::filesystem::path built_page = KELO_UI_DIST_DIR;

// Reads raw bytes, whitespace included. A file that cannot be opened gives an empty string and no
// error.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty result means there is no expectation for that extension, and the caller then skips the
// type check.
std::string expected_type(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".ico") return "image/vnd.microsoft.icon";
    return "";
}

std::string sha256_base64(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    // Room for the largest digest: 64 bytes encode to 88 characters and a closing NUL. The
    // returned length leaves the NUL out; SHA-256 gives 44.
    std::array<unsigned char, 128> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

TEST(EmbeddedSite, HoldsTheFilesThePageIsMadeOf) {
    const char* required[] = {"/index.html", "/brand/kelo.svg", "/brand/kelo-light.svg", "/brand/kelo.ico"};
    for (const char* path : required) {
        EXPECT_EQ(serve_embedded(embedded_site(), path).status, 200) << path;
    }
    // The rest of an asset's name varies between builds, so assets are counted by prefix and
    // extension instead of looked up.
    const auto count = [](const char* extension) {
        return std::ranges::count_if(embedded_site().files, [extension](const EmbeddedFile& file) {
            return file.path.starts_with("/assets/index-") && file.path.ends_with(extension);
        });
    };
    EXPECT_EQ(count(".js"), 1);
    EXPECT_EQ(count(".css"), 1);
}

TEST(EmbeddedSite, ServesEveryBuiltFileWithItsTypeAndBytes) {
    std::size_t built = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(built_page)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++built;
        // generic_string uses forward slashes on Windows too, matching the table's paths.
        const std::string path = "/" + std::filesystem::relative(entry.path(), built_page).generic_string();
        SCOPED_TRACE(path);
        const PageResponse response = serve_embedded(embedded_site(), path);
        ASSERT_EQ(response.status, 200);
        if (const std::string type = expected_type(entry.path()); !type.empty()) {
            EXPECT_EQ(response.mime_type, type);
        }
        EXPECT_EQ(std::string(response.body.begin(), response.body.end()), read_text(entry.path()));
        EXPECT_FALSE(response.content_security_policy.empty());
    }
    // Every built file was found above, so equal counts rule out extra entries.
    EXPECT_EQ(built, embedded_site().files.size()) << "the table holds exactly the built files";
}

TEST(EmbeddedSite, EntryPolicyHoldsTheModuleScriptHash) {
    const std::string html = read_text(built_page / "index.html");
    std::smatch match;
    // The pattern drops a leading "./" or "/" from the captured path. It has to be relative,
    // because joining an absolute path would replace built_page.
    ASSERT_TRUE(std::regex_search(html, match, std::regex(R"re(<script type="module"[^>]*src="\.?/?([^"]+)")re")));
    const std::string script = read_text(built_page / match[1].str());
    // Stops here if the script could not be read, instead of comparing the hash of nothing.
    ASSERT_FALSE(script.empty());
    const std::string hash = sha256_base64(script);

    EXPECT_EQ(embedded_site().module_script_sha256, hash);
    const PageResponse entry = serve_embedded(embedded_site(), "/index.html");
    EXPECT_NE(entry.content_security_policy.find("script-src 'self' 'sha256-" + hash + "'"), std::string::npos)
        << entry.content_security_policy;
    const PageResponse module = serve_embedded(embedded_site(), "/" + match[1].str());
    // The script's own response has a policy as well, but only the entry page's carries
    // script-src.
    EXPECT_EQ(module.content_security_policy.find("script-src"), std::string::npos);
}

}  // namespace
}  // namespace kelo::core
