// The asset embedder on small fixture directories: types by extension, finding the one module
// script of the entry page, refusing pages the policy would break, and a collected site that
// serves back exactly the files it was made from.
#include "tools/asset_embedder/asset_embedder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "page/embedded_page.h"
#include "tests/support/temp_home.h"

namespace kelo::tools {
namespace {

// Checks the embedder from its small helpers up to a whole site. The type, digest and
// script-search functions are tested on literals; the later tests write a small built page into a
// temporary home and run collect_site over it. Its result then goes two ways: into the client's
// own serve_embedded, which must give back the original bytes, and into generate_source and
// size_report, whose text is searched for expected pieces.
TEST(AssetEmbedder, TypesFollowTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Letter case is ignored (.CSS), and only the last extension counts, so index.js.map is JSON
    // and not a script. A leading dot (/.hidden) or a dot in a directory name (/dir.v2/file) makes
    // no extension, and such files get the general binary type.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-AbC_12.js", "text/javascript; charset=utf-8"},
        {"/assets/index-x.CSS", "text/css; charset=utf-8"},
        {"/brand/kelo.svg", "image/svg+xml"},
        {"/brand/kelo-light.svg", "image/svg+xml"},
        {"/brand/kelo.ico", "image/vnd.microsoft.icon"},
        {"/a.png", "image/png"},
        {"/fonts/x.woff2", "font/woff2"},
        {"/assets/index.js.map", "application/json"},
        {"/LICENSE", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime_type_for(c.name), c.type) << c.name;
    }
}

TEST(AssetEmbedder, Sha256IsTheStandardDigestInBase64) {
    const std::string_view abc = "abc";
    // The bytes are passed with an explicit length, so no closing NUL is hashed. A digest of 32
    // bytes gives 44 base64 characters, the last one padding.
    EXPECT_EQ(sha256_base64({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // An empty span is valid input with a digest of its own, not an error.
    EXPECT_EQ(sha256_base64({}), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(AssetEmbedder, FindsTheOneModuleScript) {
    struct Case {
        const char* html;
        const char* module;
    };
    // Whatever form the page uses, the result is a path from the site's root: "assets/m.js" gives
    // "/assets/m.js", and "./m.js?v=1" loses its query and gives "/m.js". Tag and attribute names
    // match in any case and values may be unquoted. A classic script with a src or a JSON data
    // block may stand beside the module, and <scripts> is not taken for a script tag.
    const Case cases[] = {
        {R"(<script type="module" crossorigin src="./assets/index-A1.js"></script>)", "/assets/index-A1.js"},
        {R"(<script type="module" src="/assets/index-A1.js"></script>)", "/assets/index-A1.js"},
        {R"(<script src='assets/m.js' type='module'></script>)", "/assets/m.js"},
        {R"(<SCRIPT TYPE=module SRC=./m.js?v=1></SCRIPT>)", "/m.js"},
        {R"(<script src="./legacy.js"></script><script type="module" src="./m.js"></script>)", "/m.js"},
        {R"(<script type="application/ld+json">{"a":1}</script><script type="module" src="./m.js"></script>)",
         "/m.js"},
        {R"(<scripts></scripts><script type="module" src="./m.js"></script>)", "/m.js"},
    };
    for (const Case& c : cases) {
        const auto found = find_module_script(c.html);
        // ASSERT leaves the test before `*found` could read an absent value; found.error() is
        // evaluated only when the check fails.
        ASSERT_TRUE(found.has_value()) << c.html << ": " << found.error();
        EXPECT_EQ(*found, c.module) << c.html;
    }
}

TEST(AssetEmbedder, RefusesPagesWithoutExactlyOneSafeModuleScript) {
    // In order: no script, no module, two modules, two addresses on another host, a path that
    // climbs above the root, an inline script beside a good module, an inline module without a
    // src, and a tag that never closes.
    const char* pages[] = {
        "<p>no scripts</p>",
        R"(<script src="./a.js"></script>)",
        R"(<script type="module" src="./a.js"></script><script type="module" src="./b.js"></script>)",
        R"(<script type="module" src="https://cdn.example/a.js"></script>)",
        R"(<script type="module" src="//cdn.example/a.js"></script>)",
        R"(<script type="module" src="./assets/../../a.js"></script>)",
        R"(<script type="module" src="./a.js"></script><script>alert(1)</script>)",
        R"(<script type="module">import './a.js'</script>)",
        R"(<script type="module" src="./a.js)",
    };
    for (const char* page : pages) {
        EXPECT_FALSE(find_module_script(page).has_value()) << page;
    }
}

// Each test gets a fresh home and builds its site under `dir`. That directory does not exist until
// the first write, which the missing-directory check relies on.
class CollectSite : public ::testing::Test {
protected:
    void write(const std::string& relative, std::string_view content) {
        const auto file = dir / relative;
        std::filesystem::create_directories(file.parent_path());
        // Binary mode keeps line feeds as they are on Windows. The temporary stream closes at the
        // end of the statement, so the file is complete before collect_site reads it.
        std::ofstream(file, std::ios::binary) << content;
    }

    test::TempHome home;
    // Members are initialised in declaration order, so `home` has to stay above `dir`, which is
    // made from its root.
    std::filesystem::path dir = home.root() / "dist";
};

TEST_F(CollectSite, EveryFileIsServedBackAsItWasWithTheModuleHash) {
    const std::string html = R"(<!doctype html><script type="module" crossorigin src="./assets/index-Q.js"></script>)";
    // The non-ASCII text takes more bytes than characters, so a hash or size counted in characters
    // would not match.
    const std::string script = "import('./x.js'); export const 中 = '文';";
    write("index.html", html);
    write("assets/index-Q.js", script);
    write("assets/index-Q.css", "body{color:red}");
    // The length is given because the content starts with a NUL; from the bare literal the string
    // would be empty.
    write("brand/kelo.ico", std::string("\0\0\1\0", 4));
    write("empty.txt", "");

    const auto site = collect_site(dir);
    ASSERT_TRUE(site.has_value()) << site.error();
    EXPECT_EQ(site->module_script_path, "/assets/index-Q.js");
    EXPECT_EQ(site->module_script_sha256,
              sha256_base64({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}));

    // The collected entries go straight into the server's own table type, so compressed data and
    // recorded sizes are tested without compiling generated source.
    std::vector<core::EmbeddedFile> files;
    for (const CollectedFile& file : site->files) {
        files.push_back({file.path, file.mime_type, file.compressed, file.size});
    }
    const core::EmbeddedSite served{files, entry_page_path, site->module_script_sha256};
    const std::pair<const char*, std::string> expected[] = {
        {"/index.html", html},
        {"/assets/index-Q.js", script},
        {"/assets/index-Q.css", "body{color:red}"},
        {"/brand/kelo.ico", std::string("\0\0\1\0", 4)},
        {"/empty.txt", ""},
    };
    // The loop below looks up only expected paths; this count is what catches an extra file.
    EXPECT_EQ(site->files.size(), std::size(expected));
    for (const auto& [path, content] : expected) {
        const core::PageResponse response = core::serve_embedded(served, path);
        EXPECT_EQ(response.status, 200) << path;
        // The table holds compressed data, so equal bytes show that packing and serving undo each
        // other, for the empty file too.
        EXPECT_EQ(std::string(response.body.begin(), response.body.end()), content) << path;
        EXPECT_EQ(response.mime_type, mime_type_for(path)) << path;
    }
    EXPECT_NE(core::serve_embedded(served, "/index.html").content_security_policy.find(site->module_script_sha256),
              std::string::npos);
}

TEST_F(CollectSite, RefusesDirectoriesThatCannotBeServed) {
    // Must come before any write, since write creates the directory. The steps below build on each
    // other: a script without a page, then a page naming index-R.js while only index-Q.js exists.
    const auto missing_dir = collect_site(dir);
    EXPECT_FALSE(missing_dir.has_value());

    write("assets/index-Q.js", "1");
    EXPECT_FALSE(collect_site(dir).has_value()) << "no index.html";

    write("index.html", R"(<script type="module" src="./assets/index-R.js"></script>)");
    const auto absent_script = collect_site(dir);
    ASSERT_FALSE(absent_script.has_value());
    // The message has to name the absent script, so that a failed build shows what to look for.
    EXPECT_NE(absent_script.error().find("/assets/index-R.js"), std::string::npos);
}

TEST_F(CollectSite, GeneratedSourceNamesEveryFile) {
    write("index.html", R"(<script type="module" src="./a.js"></script>)");
    write("a.js", "1");
    // A quote in a path would end the generated string literal early unless it is escaped.
    write("dir with \"quote\"/b.svg", "<svg/>");
    const auto site = collect_site(dir);
    ASSERT_TRUE(site.has_value()) << site.error();
    const std::string source = generate_source(*site);
    // The search text includes the surrounding quotes, so the path must appear as a complete
    // string literal.
    EXPECT_NE(source.find(R"("/a.js")"), std::string::npos);
    EXPECT_NE(source.find(R"("/dir with \"quote\"/b.svg")"), std::string::npos);
    EXPECT_NE(source.find(site->module_script_sha256), std::string::npos);
    EXPECT_NE(size_report(*site).find("/a.js 1 bytes"), std::string::npos);
}

}  // namespace
}  // namespace kelo::tools
