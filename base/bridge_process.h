// The local simulation bridge while it is believed to be running: the child process, the
// writer end of its input pipe, and the receiving end of the channel that the output reader
// thread fills. The output pipe itself belongs to the reader thread.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/message_channel.h"
#include "platform/child_process.h"

namespace kelo::core {

// One item read from the bridge's output: a parsed JSON line or an error sentence.
using BridgeMessage = std::variant<nlohmann::json, std::string>;

struct BridgeProcess {
    std::unique_ptr<platform::ChildProcess> process;
    std::unique_ptr<platform::PipeWriter> input;
    ChannelReceiver<BridgeMessage> output;
};

}  // namespace kelo::core
