// The body of the bridge's output reader thread: one JSON value per line from the bridge's
// standard output into the bridge channel, with the bridge's error sentences in between.
#pragma once

#include <cstddef>

#include "base/bridge_process.h"
#include "base/message_channel.h"
#include "platform/child_process.h"

namespace kelo::core {

inline constexpr std::size_t bridge_read_buffer_size = 8192;
// The longest output line accepted, its line feed included.
inline constexpr std::size_t bridge_line_limit = 131072;

// The deepest nesting of arrays and objects accepted in one line; deeper lines count as not
// JSON, since copying such a value would exhaust the stack of the thread that next copies it.
inline constexpr std::size_t bridge_nesting_limit = 128;

inline constexpr const char* bridge_read_failed_message = "无法读取模拟桥接结果";
inline constexpr const char* bridge_line_too_long_message = "模拟桥接结果超过允许大小";
inline constexpr const char* bridge_not_json_message = "模拟桥接响应不是有效 JSON";

// Reads lines until the stream ends, a read fails (bytes that are not UTF-8 count as a
// failure, reported once) or the receiving end is gone. A line over the limit is reported and
// skipped without being kept; reading goes on after its line feed.
void read_bridge_output(platform::PipeReader& output, ChannelSender<BridgeMessage>& messages);

}  // namespace kelo::core
