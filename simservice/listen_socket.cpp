// POSIX socket options for the development service's listening socket.
#include "simservice/listen_socket.h"

#include <sys/socket.h>

namespace kelo::sim {

// Address reuse only: port sharing would let a second listener bind the same port and take a
// share of the connections, so a port in use must stay an error.
void prepare_listening_socket(int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void widen_listen_queue(int socket) {
    // Listening again on a listening socket only changes the length of its queue.
    listen(socket, 1024);
}

}  // namespace kelo::sim
