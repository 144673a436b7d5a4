// POSIX signal handling for the development service. The signals are blocked everywhere
// and taken synchronously by the main thread, so no handler runs at an arbitrary point.
#include "simservice/stop_signal.h"

#include <csignal>

#include <pthread.h>

namespace kelo::sim {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_signal() {
    const sigset_t set = stop_signals();
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
}

}  // namespace kelo::sim
