// Serving the compiled-in page files. The lookup is an exact match in the table, so a request
// can never name anything outside the files that the build put there.
#include "page/embedded_page.h"

#include <brotli/decode.h>

namespace kelo::core {
namespace {

// Turns a request path into a complete response: the site's file table is scanned in order, the
// first match is decompressed into a fresh buffer, and the policy depends on whether that match is
// the entry page. Both failure answers go through plain_page, which wraps a short fixed text with
// the base policy. No state is kept between requests, so asking for the same file twice
// decompresses it twice.
constexpr std::string_view not_found_page = "<!doctype html><meta charset=\"utf-8\"><title>404</title>页面不存在。";
constexpr std::string_view damaged_page = "<!doctype html><meta charset=\"utf-8\"><title>500</title>页面文件已损坏。";

PageResponse plain_page(int status, std::string_view text) {
    PageResponse response;
    response.status = status;
    response.mime_type = "text/html; charset=utf-8";
    response.body.assign(text.begin(), text.end());
    response.content_security_policy = base_content_security_policy();
    return response;
}

}  // namespace

std::string base_content_security_policy() {
    return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";
}

// An explicit script-src replaces default-src for scripts, so 'self' has to be repeated here or
// the page's own script files would be blocked. The argument is the bare Base64 text, since the
// prefix and quotes are added here.
std::string entry_content_security_policy(std::string_view module_script_sha256) {
    return base_content_security_policy() + "; script-src 'self' 'sha256-" + std::string(module_script_sha256) + "'";
}

PageResponse serve_embedded(const EmbeddedSite& site, std::string_view path) {
    // Mapping "" and "/" to entry_path before the search also makes the policy choice below treat
    // them as the entry page.
    const std::string_view wanted = path.empty() || path == "/" ? site.entry_path : path;
    for (const EmbeddedFile& file : site.files) {
        if (file.path != wanted) {
            continue;
        }
        PageResponse response;
        response.mime_type = std::string(file.mime_type);
        response.body.resize(file.size);
        std::size_t decoded_size = file.size;
        const BrotliDecoderResult result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(),
                                                                   &decoded_size, response.body.data());
        // decoded_size goes in as the buffer's capacity and comes back as the bytes written. A
        // short result counts as damage too: 90 bytes for a size of 100 would otherwise leave ten
        // zero bytes at the end of the body.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) {
            return plain_page(500, damaged_page);
        }
        response.content_security_policy = file.path == site.entry_path
                                                ? entry_content_security_policy(site.module_script_sha256)
                                                : base_content_security_policy();
        return response;
    }
    return plain_page(404, not_found_page);
}

}  // namespace kelo::core
