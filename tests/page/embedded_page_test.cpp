// Serving compiled-in page files: each file decompressed with its type, the policy on every
// answer, the entry page's completed with the module script's hash, and nothing served that
// is not in the table.
#include "page/embedded_page.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/asset_embedder/asset_embedder.h"

namespace kelo::core {
namespace {

// Builds a small embedded site in memory, with files compressed by the same tool that the asset
// embedder uses, and requests paths from it through serve_embedded. The fixture keeps the paths,
// types and bytes in its own vectors, makes the file table from them and then the site from the
// table. Tests that need a broken file change the table or a copy of it.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class EmbeddedPage : public ::testing::Test {
protected:
    EmbeddedPage() {
        add("/index.html", "text/html; charset=utf-8", "<!doctype html><script type=module src=./a.js></script>");
        add("/a.js", "text/javascript; charset=utf-8", "console.log('module')");
        // An empty file must still be answered with 200 and an empty body, not treated as missing
        // or damaged.
        add("/empty.txt", "text/plain; charset=utf-8", "");
        // The table is made after the last add, when the vectors no longer grow, so nothing that
        // an entry refers to can move. Its order is that of the add calls: index 0 is the entry
        // page and index 1 the script, which the damage test relies on.
        for (std::size_t i = 0; i < plain.size(); ++i) {
            files.push_back({paths[i], types[i], compressed[i], plain[i].size()});
        }
        site = {files, "/index.html", "c2hhMjU2LWhhc2g="};
    }

    void add(std::string path, std::string type, std::string_view content) {
        paths.push_back(std::move(path));
        types.push_back(std::move(type));
        plain.push_back(bytes_of(content));
        compressed.push_back(tools::brotli_compress(plain.back()));
    }

    std::vector<std::string> paths, types;
    std::vector<std::vector<std::uint8_t>> plain, compressed;
    std::vector<EmbeddedFile> files;
    EmbeddedSite site;
};

TEST_F(EmbeddedPage, ServesEveryFileDecompressedWithItsType) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const PageResponse response = serve_embedded(site, paths[i]);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.mime_type, types[i]);
        EXPECT_EQ(response.body, plain[i]);
        EXPECT_FALSE(response.content_security_policy.empty());
    }
}

TEST_F(EmbeddedPage, OnlyTheEntryPagePolicyAllowsTheModuleScriptByHash) {
    const std::string entry = serve_embedded(site, "/index.html").content_security_policy;
    EXPECT_EQ(entry, entry_content_security_policy("c2hhMjU2LWhhc2g="));
    // The site holds the bare base64 hash; the policy adds the sha256- prefix and the quotes.
    EXPECT_NE(entry.find("script-src 'self' 'sha256-c2hhMjU2LWhhc2g='"), std::string::npos);
    EXPECT_EQ(serve_embedded(site, "/").content_security_policy, entry);
    EXPECT_EQ(serve_embedded(site, "/a.js").content_security_policy, base_content_security_policy());
    // Without a script-src directive, scripts fall under default-src 'self', so other files gain
    // nothing from the hash.
    EXPECT_EQ(base_content_security_policy().find("script-src"), std::string::npos);
}

TEST_F(EmbeddedPage, PolicyHoldsEveryDirectiveOfTheEmbeddedPages) {
    const std::string policy = base_content_security_policy();
    const char* directives[] = {
        "default-src 'self'",  "img-src 'self' data: blob:", "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:", "connect-src 'self'",       "object-src 'none'",
        "base-uri 'self'",     "form-action 'self'",
    };
    for (const char* directive : directives) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(policy.find("http:"), std::string::npos);
}

TEST_F(EmbeddedPage, PathsOutsideTheTableAreNotFound) {
    // Near misses of real entries: a shortened name, other letter case, no leading slash, a parent
    // step that is not resolved, and a trailing slash. Paths have to match the table exactly.
    const char* paths_not_there[] = {"/index.htm", "/A.js", "a.js", "/../index.html", "/a.js/", "/missing"};
    for (const char* path : paths_not_there) {
        const PageResponse response = serve_embedded(site, path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.content_security_policy, base_content_security_policy()) << path;
    }
}

TEST_F(EmbeddedPage, DamagedCompressedFileIsAnErrorNotGarbage) {
    std::vector<std::uint8_t> damaged = compressed[1];
    damaged.resize(damaged.size() / 2);
    // The site sees this change because it refers to the table and does not hold a copy.
    files[1].compressed = damaged;
    EXPECT_EQ(serve_embedded(site, "/a.js").status, 500);
    std::vector<EmbeddedFile> wrong_size = files;
    // Here the compressed data is intact but unpacks to one byte less than the table says, which
    // must fail just like a stream cut in half.
    wrong_size[0].size += 1;
    EXPECT_EQ(serve_embedded(EmbeddedSite{wrong_size, "/index.html", ""}, "/index.html").status, 500);
}

}  // namespace
}  // namespace kelo::core
