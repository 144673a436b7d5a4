// The asset embedder: reads a built page directory, compresses every file with brotli, finds
// the entry page's module script and hashes it for the content security policy, and writes
// the C++ source of the table that the client serves from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::tools {

struct CollectedFile {
    // The path under the site's root with its leading slash, '/' separated.
    std::string path;
    std::string mime_type;
    std::size_t size = 0;
    std::vector<std::uint8_t> compressed;
};

struct CollectedSite {
    // Sorted by path.
    std::vector<CollectedFile> files;
    std::string module_script_path;
    std::string module_script_sha256;
};

inline constexpr std::string_view entry_page_path = "/index.html";

// The MIME type served for a file name, by its extension; unknown kinds are plain bytes.
std::string_view mime_type_for(std::string_view file_name);

std::string sha256_base64(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes);

// The one module script that `html` loads, as a site path, resolved against the entry page
// at the site's root. Fails when there is none or more than one, when its source is not a
// path of this site, or when the page has an inline script (the policy would refuse it).
std::expected<std::string, std::string> find_module_script(std::string_view html);

std::expected<CollectedSite, std::string> collect_site(const std::filesystem::path& directory);

// The C++ source defining kelo::core::embedded_site() for `site`.
std::string generate_source(const CollectedSite& site);

// One line per file: its path, its size and its compressed size.
std::string size_report(const CollectedSite& site);

}  // namespace kelo::tools
