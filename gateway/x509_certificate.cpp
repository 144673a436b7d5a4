// A small DER reader, enough for the fields named in the header: single-byte tags, definite
// lengths of at most four length bytes, every element inside its parent.
#include "gateway/x509_certificate.h"

#include <cstdint>

namespace kelo::gateway {
namespace {

namespace tag {
// Each constant is a whole identifier byte, so a comparison also checks the class and constructed
// bits: 0x30 is SEQUENCE (16) with the constructed bit 0x20 set.
constexpr unsigned char boolean = 0x01;
constexpr unsigned char integer = 0x02;
constexpr unsigned char bit_string = 0x03;
constexpr unsigned char octet_string = 0x04;
constexpr unsigned char object_identifier = 0x06;
constexpr unsigned char sequence = 0x30;
constexpr unsigned char explicit_version = 0xA0;
constexpr unsigned char issuer_unique_id = 0x81;
constexpr unsigned char subject_unique_id = 0x82;
constexpr unsigned char explicit_extensions = 0xA3;
// Context-specific tags mean something only within their parent: 0x82 is a DNS name inside
// GeneralNames but a unique identifier directly in the certificate body.
constexpr unsigned char dns_name = 0x82;
constexpr unsigned char ip_address = 0x87;
}  // namespace tag

// id-ce-subjectAltName, 2.5.29.17.
constexpr std::string_view subject_alt_name_oid = "\x55\x1d\x11";

// Both views point into the bytes given to the reader, so an element must not outlive them.
struct Element {
    unsigned char tag = 0;
    // The content bytes, and the whole encoding (tag, length and content).
    std::string_view content;
    std::string_view encoding;
};

// A cursor over sibling elements. To descend into a nested value, callers open a new reader on an
// element's content, which keeps children inside their parent; at_end then shows whether anything
// was left over.
class DerReader {
public:
    explicit DerReader(std::string_view bytes) : rest_(bytes) {}

    bool at_end() const { return rest_.empty(); }

    std::optional<Element> next() {
        if (rest_.size() < 2) {
            return std::nullopt;
        }
        const auto tag = static_cast<unsigned char>(rest_[0]);
        // The high-tag-number form never occurs in the fields read here.
        if ((tag & 0x1F) == 0x1F) {
            return std::nullopt;
        }
        std::size_t header = 2;
        std::size_t length = static_cast<unsigned char>(rest_[1]);
        // The long form: in 30 82 01 0A the low bits of 0x82 give two length bytes, which make
        // 0x010A = 266, so the header is 4 bytes and the whole element 270.
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            // 0x80 is the indefinite form, which DER forbids.
            if (count == 0 || count > 4 || rest_.size() < 2 + count) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<unsigned char>(rest_[2 + i]);
            }
            header += count;
        }
        // The header is already known to fit, so this subtraction cannot wrap, whereas header +
        // length could where size_t has 32 bits.
        if (length > rest_.size() - header) {
            return std::nullopt;
        }
        Element element{tag, rest_.substr(header, length), rest_.substr(0, header + length)};
        rest_.remove_prefix(header + length);
        return element;
    }

    // The next element when it carries `expected`; otherwise nothing is taken.
    std::optional<Element> next_if(unsigned char expected) {
        if (rest_.empty() || static_cast<unsigned char>(rest_[0]) != expected) {
            return std::nullopt;
        }
        return next();
    }

    // Unlike next_if, this has already moved past the element when the tag turns out to be wrong,
    // so callers give up rather than try another tag.
    std::optional<Element> expect(unsigned char expected) {
        auto element = next();
        if (!element || element->tag != expected) {
            return std::nullopt;
        }
        return element;
    }

private:
    std::string_view rest_;
};

// Adds the names of a GeneralNames value; false when it is malformed.
bool read_alternative_names(std::string_view encoded, CertificateFacts& facts) {
    DerReader outer(encoded);
    const auto names = outer.expect(tag::sequence);
    if (!names || !outer.at_end()) {
        return false;
    }
    DerReader reader(names->content);
    while (!reader.at_end()) {
        const auto name = reader.next();
        if (!name) {
            return false;
        }
        // Names of other kinds are skipped, but they must still be correctly framed.
        if (name->tag == tag::dns_name) {
            facts.dns_names.emplace_back(name->content);
        } else if (name->tag == tag::ip_address) {
            facts.ip_addresses.emplace_back(name->content);
        }
    }
    return true;
}

bool read_extensions(std::string_view encoded, CertificateFacts& facts) {
    DerReader outer(encoded);
    const auto list = outer.expect(tag::sequence);
    if (!list || !outer.at_end()) {
        return false;
    }
    bool seen_alternative_names = false;
    DerReader reader(list->content);
    while (!reader.at_end()) {
        const auto extension = reader.expect(tag::sequence);
        if (!extension) {
            return false;
        }
        // An extension is an identifier, an optional critical flag and an octet string whose
        // content is itself DER.
        DerReader fields(extension->content);
        const auto oid = fields.expect(tag::object_identifier);
        if (!oid) {
            return false;
        }
        (void)fields.next_if(tag::boolean);
        const auto value = fields.expect(tag::octet_string);
        if (!value || !fields.at_end()) {
            return false;
        }
        if (oid->content == subject_alt_name_oid) {
            // A failure here may leave some names already added to facts; read_certificate then
            // drops the whole object.
            if (seen_alternative_names || !read_alternative_names(value->content, facts)) {
                return false;
            }
            seen_alternative_names = true;
        }
    }
    return true;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Base64 with line breaks and trailing "=" padding; empty on any other byte or a cut group.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    // Collects six bits per character, so four characters give 24 bits, or three bytes: "TWFu" has
    // the values 19, 22, 5, 46 and decodes to "Man".
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64_value(c);
        // Once padding has begun, only whitespace or more padding may follow.
        if (value < 0 || padding > 0) {
            return std::nullopt;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += {static_cast<char>(group >> 16), static_cast<char>((group >> 8) & 0xFF), static_cast<char>(group & 0xFF)};
            group = 0;
            count = 0;
        }
    }
    // A single leftover character holds just six bits, too few for a byte. Otherwise the last
    // group must be padded to exactly four, and a complete group takes no padding. Empty text
    // passes and gives an empty string.
    if (count == 1 || padding > 2 || (count == 0 && padding != 0) || (count != 0 && count + padding != 4)) {
        return std::nullopt;
    }
    // Two characters hold 12 bits, of which the low four are dropped: "TQ==" gives 1232, and 1232
    // >> 4 is 77, "M". Three hold 18 bits and drop two.
    if (count == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else if (count == 3) {
        out += {static_cast<char>(group >> 10), static_cast<char>((group >> 2) & 0xFF)};
    }
    return out;
}

}  // namespace

std::optional<CertificateFacts> read_certificate(std::string_view der) {
    DerReader outer(der);
    const auto certificate = outer.expect(tag::sequence);
    if (!certificate || !outer.at_end()) {
        return std::nullopt;
    }
    DerReader parts(certificate->content);
    const auto tbs = parts.expect(tag::sequence);
    // The signature algorithm and signature are checked only for tag and position; their contents
    // are not read.
    if (!tbs || !parts.expect(tag::sequence) || !parts.expect(tag::bit_string) || !parts.at_end()) {
        return std::nullopt;
    }

    DerReader fields(tbs->content);
    (void)fields.next_if(tag::explicit_version);
    // The reads follow the encoded field order and each one advances the cursor, so they cannot be
    // reordered. The results are tested together below, since one missing field rejects the
    // certificate.
    const auto serial = fields.expect(tag::integer);
    const auto signature = fields.expect(tag::sequence);
    const auto issuer = fields.expect(tag::sequence);
    const auto validity = fields.expect(tag::sequence);
    const auto subject = fields.expect(tag::sequence);
    const auto public_key = fields.expect(tag::sequence);
    if (!serial || !signature || !issuer || !validity || !subject || !public_key) {
        return std::nullopt;
    }
    CertificateFacts facts;
    // Copied into owned strings because the elements only view der. Keeping the full encodings
    // lets TrustAnchors compare names and keys byte for byte.
    facts.subject = std::string(subject->encoding);
    facts.public_key = std::string(public_key->encoding);
    (void)fields.next_if(tag::issuer_unique_id);
    (void)fields.next_if(tag::subject_unique_id);
    // Extensions are optional; without them the certificate is still accepted, with both name
    // lists empty.
    if (const auto extensions = fields.next_if(tag::explicit_extensions)) {
        if (!read_extensions(extensions->content, facts)) {
            return std::nullopt;
        }
    }
    if (!fields.at_end()) {
        return std::nullopt;
    }
    return facts;
}

// Text without a single block gives an empty list, not a failure, so a caller that needs a
// certificate must test for that, as TrustAnchors::from_pem does.
std::optional<std::vector<std::string>> certificates_from_pem(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    for (std::size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
        const std::size_t body = at + begin.size();
        const std::size_t stop = pem.find(end, body);
        if (stop == std::string_view::npos) {
            return std::nullopt;
        }
        // If a block lacks its end line but another block follows, this body runs into the next
        // begin line, whose "-" is not base64, so the whole text is refused.
        auto der = decode_base64(pem.substr(body, stop - body));
        if (!der || der->empty()) {
            return std::nullopt;
        }
        certificates.push_back(std::move(*der));
        // Resuming after the end line keeps the search moving forward and ignores what lies
        // between blocks.
        at = stop + end.size();
    }
    return certificates;
}

}  // namespace kelo::gateway
