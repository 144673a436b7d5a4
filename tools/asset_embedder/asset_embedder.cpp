// The embedder's work, kept apart from its command line so that the tests can run it on small
// fixture directories.
#include "tools/asset_embedder/asset_embedder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace kelo::tools {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

struct Tag {
    std::map<std::string, std::string> attributes;
    // Offset just after the tag's closing '>'.
    std::size_t end = 0;
};

// Reads the attributes of the tag whose name ends at `position`.
std::optional<Tag> read_tag(std::string_view html, std::size_t position) {
    Tag tag;
    std::size_t i = position;
    const auto skip_space = [&] {
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) {
            ++i;
        }
    };
    for (;;) {
        skip_space();
        if (i >= html.size()) {
            return std::nullopt;
        }
        if (html[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        if (html[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t name_start = i;
        while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '=' &&
               html[i] != '>' && html[i] != '/') {
            ++i;
        }
        std::string name = lower(html.substr(name_start, i - name_start));
        skip_space();
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            skip_space();
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i++];
                const std::size_t close = html.find(quote, i);
                if (close == std::string_view::npos) {
                    return std::nullopt;
                }
                value = std::string(html.substr(i, close - i));
                i = close + 1;
            } else {
                const std::size_t value_start = i;
                while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>') {
                    ++i;
                }
                value = std::string(html.substr(value_start, i - value_start));
            }
        }
        tag.attributes.emplace(std::move(name), std::move(value));
    }
}

bool is_script_type(const std::string& type) {
    const std::string kind = lower(type);
    return kind.empty() || kind == "module" || kind == "text/javascript" || kind == "application/javascript" ||
           kind == "importmap";
}

std::expected<std::string, std::string> site_path_of(std::string source) {
    if (const std::size_t cut = source.find_first_of("?#"); cut != std::string::npos) {
        source.resize(cut);
    }
    if (source.empty() || source.find(':') != std::string::npos || source.starts_with("//")) {
        return std::unexpected("the module script \"" + source + "\" is not a file of the built page");
    }
    if (source.starts_with("./")) {
        source.erase(0, 2);
    }
    if (!source.starts_with('/')) {
        source.insert(0, "/");
    }
    if (source.find("/../") != std::string::npos || source.ends_with("/..") || source.find("/./") != std::string::npos) {
        return std::unexpected("the module script \"" + source + "\" is not a plain path of the built page");
    }
    return source;
}

std::optional<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::string cpp_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Octal escapes end after three digits, so a following digit is never swallowed.
            constexpr char digits[] = "01234567";
            quoted += '\\';
            quoted += digits[(byte >> 6) & 7];
            quoted += digits[(byte >> 3) & 7];
            quoted += digits[byte & 7];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
    static const std::map<std::string, std::string_view, std::less<>> types{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
    };
    const std::size_t slash = file_name.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return "application/octet-stream";
    }
    const auto found = types.find(lower(base.substr(dot)));
    return found == types.end() ? std::string_view("application/octet-stream") : found->second;
}

std::string sha256_base64(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    const int encoded_size = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(encoded_size));
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t compressed_size = compressed.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              bytes.data(), &compressed_size, compressed.data()) == BROTLI_FALSE) {
        return {};
    }
    compressed.resize(compressed_size);
    return compressed;
}

std::expected<std::string, std::string> find_module_script(std::string_view html) {
    const std::string folded = lower(html);
    std::vector<std::string> modules;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = folded.find("<script", from);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t name_end = open + 7;
        if (name_end < folded.size() && !std::isspace(static_cast<unsigned char>(folded[name_end])) &&
            folded[name_end] != '>' && folded[name_end] != '/') {
            from = name_end;
            continue;
        }
        const auto tag = read_tag(html, name_end);
        if (!tag) {
            return std::unexpected(std::string("the entry page has an unterminated script tag"));
        }
        const std::size_t close = folded.find("</script", tag->end);
        const std::string_view content =
            std::string_view(html).substr(tag->end, close == std::string::npos ? std::string::npos : close - tag->end);
        from = close == std::string::npos ? html.size() : close;
        const auto type = tag->attributes.find("type");
        const std::string type_value = type == tag->attributes.end() ? std::string() : type->second;
        const auto source = tag->attributes.find("src");
        if (source == tag->attributes.end()) {
            if (is_script_type(type_value) &&
                std::ranges::any_of(content, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); })) {
                return std::unexpected(std::string("the entry page has an inline script, which the policy refuses"));
            }
            continue;
        }
        if (lower(type_value) == "module") {
            auto path = site_path_of(source->second);
            if (!path) {
                return std::unexpected(path.error());
            }
            modules.push_back(std::move(*path));
        }
    }
    if (modules.size() != 1) {
        return std::unexpected("the entry page must load exactly one module script, it loads " +
                               std::to_string(modules.size()));
    }
    return modules.front();
}

std::expected<CollectedSite, std::string> collect_site(const std::filesystem::path& directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        return std::unexpected("the page directory " + directory.string() + " does not exist");
    }
    CollectedSite site;
    std::optional<std::vector<std::uint8_t>> entry_bytes;
    std::map<std::string, std::vector<std::uint8_t>> plain;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        const std::string relative = std::filesystem::relative(it->path(), directory, error).generic_string();
        auto bytes = read_bytes(it->path());
        if (error || !bytes) {
            return std::unexpected("cannot read " + it->path().string());
        }
        plain.emplace("/" + relative, std::move(*bytes));
    }
    if (error) {
        return std::unexpected("cannot list the page directory " + directory.string());
    }
    const auto entry = plain.find(std::string(entry_page_path));
    if (entry == plain.end()) {
        return std::unexpected("the page directory has no index.html");
    }
    const std::string html(entry->second.begin(), entry->second.end());
    auto module_path = find_module_script(html);
    if (!module_path) {
        return std::unexpected(module_path.error());
    }
    const auto module = plain.find(*module_path);
    if (module == plain.end()) {
        return std::unexpected("the module script " + *module_path + " is not in the page directory");
    }
    site.module_script_path = *module_path;
    site.module_script_sha256 = sha256_base64(module->second);
    for (auto& [path, bytes] : plain) {
        CollectedFile file;
        file.path = path;
        file.mime_type = std::string(mime_type_for(path));
        file.size = bytes.size();
        file.compressed = brotli_compress(bytes);
        if (file.compressed.empty()) {
            return std::unexpected("cannot compress " + path);
        }
        site.files.push_back(std::move(file));
    }
    return site;
}

std::string generate_source(const CollectedSite& site) {
    std::ostringstream out;
    out << "// Generated by kelo-embed from the built page; do not edit.\n"
           "#include <cstdint>\n\n#include \"page/embedded_page.h\"\n\nnamespace {\n\n";
    for (std::size_t index = 0; index < site.files.size(); ++index) {
        out << "const std::uint8_t file_" << index << "[] = {";
        const auto& bytes = site.files[index].compressed;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(bytes[i]) << ',';
        }
        out << "\n};\n\n";
    }
    out << "const kelo::core::EmbeddedFile files[] = {\n";
    for (std::size_t index = 0; index < site.files.size(); ++index) {
        const CollectedFile& file = site.files[index];
        out << "    {" << cpp_string(file.path) << ", " << cpp_string(file.mime_type) << ", {file_" << index
            << ", sizeof file_" << index << "}, " << file.size << "u},\n";
    }
    out << "};\n\n}  // namespace\n\nnamespace kelo::core {\n\n"
           "const EmbeddedSite& embedded_site() {\n"
           "    static const EmbeddedSite site{files, "
        << cpp_string(entry_page_path) << ", " << cpp_string(site.module_script_sha256)
        << "};\n    return site;\n}\n\n}  // namespace kelo::core\n";
    return out.str();
}

std::string size_report(const CollectedSite& site) {
    std::ostringstream out;
    for (const CollectedFile& file : site.files) {
        out << file.path << ' ' << file.size << " bytes, brotli " << file.compressed.size() << " bytes\n";
    }
    return out.str();
}

}  // namespace kelo::tools
