// The UUID parser: any text. An accepted text is one of the four accepted forms of the UUID it
// gives (digits and the urn prefix in either case), and the written form of that UUID parses
// back to the same bytes.
#include <cctype>

#include "fuzz/fuzz_client.h"
#include "storage/uuid_text.h"

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string without_hyphens(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '-') {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = kelo::storage::parse_uuid(text);
    if (!parsed) {
        return 0;
    }
    const std::string written = kelo::storage::format_uuid(*parsed);
    KELO_FUZZ_CHECK(written.size() == 36 && lower(written) == written, "the written form is 36 lower-case characters");
    KELO_FUZZ_CHECK(kelo::storage::parse_uuid(written) == parsed, "the written form parses to the same bytes");
    const std::string seen = lower(text);
    KELO_FUZZ_CHECK(seen == written || seen == without_hyphens(written) || seen == "{" + written + "}" ||
                        seen == "urn:uuid:" + written,
                    "an accepted text is one of the four forms");
    return 0;
}
