// Options for the service's listening socket in place of the HTTP library's: reusing the
// address while connections of a previous run are still in TIME_WAIT (but never sharing the
// port with another listener), and a listen queue long enough for hundreds of connections
// arriving at once.
#pragma once

namespace kelo::sim {

// Called on the socket before it is bound.
void prepare_listening_socket(int socket);
// Called once the socket listens; lengthens its queue of pending connections.
void widen_listen_queue(int socket);

}  // namespace kelo::sim
