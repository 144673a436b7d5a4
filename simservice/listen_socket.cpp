// POSIX socket calls for the development service's listening socket.
#include "simservice/listen_socket.h"

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::sim {

bool port_has_listener(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return accepted;
}

// Both reuse options: an earlier server's TIME_WAIT sockets block a bind unless the new socket
// shares the option that server had. Port sharing with a live listener is ruled out by the
// probe above, since it would split the connections between two servers.
void prepare_listening_socket(int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
}

void widen_listen_queue(int socket) {
    // Listening again on a listening socket only changes the length of its queue.
    listen(socket, 1024);
}

}  // namespace kelo::sim
