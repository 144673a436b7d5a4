// Lines are assembled from 8,192-byte reads. Every byte is checked for UTF-8 as it passes,
// so a line over the limit is checked too although only its length is kept.
#include "launcher/bridge_output_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/bridge_utf8.h"
#include "base/json_nesting.h"

namespace kelo::core {
namespace {

class LineAssembler {
public:
    // Appends bytes of the current line; false when they are not valid UTF-8.
    bool append(std::span<const std::uint8_t> bytes) {
        if (!utf8_.feed(bytes)) {
            return false;
        }
        length_ += bytes.size();
        if (length_ <= bridge_line_limit) {
            text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            text_.clear();
            text_.shrink_to_fit();
        }
        return true;
    }

    bool empty() const { return length_ == 0; }
    bool complete_utf8() const { return utf8_.complete(); }

    // The item for the finished line; the assembler is ready for the next one.
    BridgeMessage take() {
        BridgeMessage item = length_ > bridge_line_limit ? BridgeMessage(std::string(bridge_line_too_long_message))
                                                         : parse(text_);
        text_.clear();
        length_ = 0;
        utf8_ = Utf8Check{};
        return item;
    }

private:
    static BridgeMessage parse(const std::string& line) {
        if (auto value = parse_json_within(line, bridge_nesting_limit)) {
            return std::move(*value);
        }
        return std::string(bridge_not_json_message);
    }

    std::string text_;
    std::size_t length_ = 0;
    Utf8Check utf8_;
};

}  // namespace

void read_bridge_output(platform::PipeReader& output, ChannelSender<BridgeMessage>& messages) {
    std::array<std::uint8_t, bridge_read_buffer_size> buffer{};
    LineAssembler line;
    for (;;) {
        const std::optional<std::size_t> got = output.read_some(buffer);
        if (!got) {
            messages.send(std::string(bridge_read_failed_message));
            return;
        }
        if (*got == 0) {
            // A last line without its line feed still counts as a line, provided it does not
            // end inside a character.
            if (!line.empty()) {
                if (!line.complete_utf8()) {
                    messages.send(std::string(bridge_read_failed_message));
                    return;
                }
                messages.send(line.take());
            }
            return;
        }
        std::span<const std::uint8_t> rest(buffer.data(), *got);
        while (!rest.empty()) {
            const auto feed = std::find(rest.begin(), rest.end(), std::uint8_t{'\n'});
            const bool ends_line = feed != rest.end();
            const std::size_t taken = static_cast<std::size_t>(feed - rest.begin()) + (ends_line ? 1 : 0);
            if (!line.append(rest.first(taken))) {
                messages.send(std::string(bridge_read_failed_message));
                return;
            }
            rest = rest.subspan(taken);
            if (ends_line && !messages.send(line.take())) {
                return;
            }
        }
    }
}

}  // namespace kelo::core
