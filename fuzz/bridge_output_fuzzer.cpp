// The bridge output reader: any bytes, cut into reads of any sizes. What reaches the channel is
// compared with a line-by-line model of the reader: a line that is not UTF-8 ends the reading
// with the read failure, a line over the limit is reported as too long, any other line is its
// JSON value or the not-JSON sentence; a value written out again parses to the same value.
#include <algorithm>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/bridge_output_reader.h"
#include "base/json_nesting.h"
#include "fuzz/fuzz_client.h"

namespace {

using kelo::core::BridgeMessage;

// Hands out the input in reads whose sizes come from the input's first bytes.
class ScriptedPipe : public kelo::platform::PipeReader {
public:
    ScriptedPipe(std::string_view bytes, std::vector<std::size_t> sizes) : bytes_(bytes), sizes_(std::move(sizes)) {}

    std::optional<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
        std::size_t size = sizes_.empty() ? buffer.size() : sizes_[next_++ % sizes_.size()];
        size = std::min({size, buffer.size(), bytes_.size()});
        std::copy_n(bytes_.begin(), size, buffer.begin());
        bytes_.remove_prefix(size);
        return size;
    }

private:
    std::string_view bytes_;
    std::vector<std::size_t> sizes_;
    std::size_t next_ = 0;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

std::deque<BridgeMessage> modelled(std::string_view bytes) {
    std::deque<BridgeMessage> items;
    while (!bytes.empty()) {
        const std::size_t feed = bytes.find('\n');
        const std::size_t taken = feed == std::string_view::npos ? bytes.size() : feed + 1;
        const std::string_view line = bytes.substr(0, taken);
        bytes.remove_prefix(taken);
        if (!valid_utf8(line)) {
            items.emplace_back(std::string(kelo::core::bridge_read_failed_message));
            return items;
        }
        if (line.size() > kelo::core::bridge_line_limit) {
            items.emplace_back(std::string(kelo::core::bridge_line_too_long_message));
        } else if (auto value = kelo::core::parse_json_within(line, kelo::core::bridge_nesting_limit)) {
            items.emplace_back(std::move(*value));
        } else {
            items.emplace_back(std::string(kelo::core::bridge_not_json_message));
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelo::fuzz::FieldReader fields(data, size);
    std::vector<std::size_t> sizes;
    for (int i = fields.byte() % 4; i > 0; --i) {
        sizes.push_back(1 + fields.byte() * 37u);
    }
    const std::string_view bytes = fields.rest();

    auto [sender, receiver] = kelo::core::make_channel<BridgeMessage>();
    ScriptedPipe pipe(bytes, sizes);
    kelo::core::read_bridge_output(pipe, sender);
    std::deque<BridgeMessage> expected = modelled(bytes);

    for (;;) {
        std::optional<BridgeMessage> item;
        if (receiver.receive(std::chrono::milliseconds(0), item) != decltype(receiver)::Receive::item) {
            break;
        }
        KELO_FUZZ_CHECK(!expected.empty(), "no more items than the model");
        KELO_FUZZ_CHECK(*item == expected.front(), "each item is the model's");
        if (const auto* value = std::get_if<nlohmann::json>(&*item)) {
            const auto again = nlohmann::json::parse(value->dump(), nullptr, false);
            KELO_FUZZ_CHECK(again == *value, "a value written out parses to itself");
        }
        expected.pop_front();
    }
    KELO_FUZZ_CHECK(expected.empty(), "no fewer items than the model");
    return 0;
}
