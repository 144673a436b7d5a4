// The page files compiled into the client and how the application scheme serves them: each
// file is kept brotli-compressed and decompressed on request, and every answer carries the
// content security policy, the entry page's completed with the module script's hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::core {

struct EmbeddedFile {
    // The path under the scheme's root, with its leading slash: "/index.html".
    std::string_view path;
    std::string_view mime_type;
    std::span<const std::uint8_t> compressed;
    // The size of the file before compression.
    std::size_t size = 0;
};

struct EmbeddedSite {
    std::span<const EmbeddedFile> files;
    // The entry page, served also for "/".
    std::string_view entry_path;
    // Base64 of the SHA-256 of the module script that the entry page loads.
    std::string_view module_script_sha256;
};

struct PageResponse {
    int status = 200;
    std::string mime_type;
    std::vector<std::uint8_t> body;
    std::string content_security_policy;
};

// The policy of every page without a script-src directive.
std::string base_content_security_policy();

// The entry page's policy: the base policy with script-src allowing the page's own origin
// and the module script by its hash.
std::string entry_content_security_policy(std::string_view module_script_sha256);

// The answer for a request of `path` (without query or fragment): the decompressed file, or
// a 404 page for a path that is not in the site, or a 500 page for a file that fails to
// decompress.
PageResponse serve_embedded(const EmbeddedSite& site, std::string_view path);

// The site compiled into this program by the asset embedder.
const EmbeddedSite& embedded_site();

}  // namespace kelo::core
