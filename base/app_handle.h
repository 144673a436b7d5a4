// What the shell hands to every command besides the page's arguments: the path service, the
// shared client state, the service settings and the two task pools.
#pragma once

#include "base/client_state.h"
#include "base/service_settings.h"
#include "base/task_pool.h"
#include "platform/app_paths.h"

namespace kelo::core {

struct AppHandle {
    const platform::AppPaths& paths;
    ClientState& state;
    const ServiceSettings& service;
    // Runs the asynchronous commands, one task each.
    TaskPool& workers;
    // Runs the blocking work of bridge checks.
    TaskPool& blocking;
};

}  // namespace kelo::core
