// The watch reads and drops whatever arrives: the client writes nothing, it only holds the
// pipe open. The stop request goes through the same blocked signal that wait_for_stop_signal
// takes, so the service shuts down the one way it always does.
#include "simservice/input_watch.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <unistd.h>

namespace kelo::sim {

void stop_when_input_ends() {
    std::thread([] {
        char buffer[256];
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count > 0 || (count < 0 && errno == EINTR)) {
                continue;
            }
            break;
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();
}

}  // namespace kelo::sim
