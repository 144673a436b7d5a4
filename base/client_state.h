// The native core's one shared in-memory state. Each field carries its own lock and no
// operation holds two of them at once.
#pragma once

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/bridge_process.h"
#include "base/poisonable_mutex.h"

namespace kelo::core {

struct ClientState {
    // Held for a whole bridge check, its waits included.
    PoisonableMutex<std::optional<BridgeProcess>> bridge;
    // Held by one hand-over request across its network exchange. Every request runs on a
    // thread of its own, so a request waiting here holds up no other request; a request that
    // ends while holding it releases it through its guard.
    std::mutex trading_lock;
    // The accepted sign-in answer, token included, until the page confirms it.
    PoisonableMutex<std::optional<nlohmann::json>> pending_session;
};

}  // namespace kelo::core
