// Options for the service's listening socket in place of the HTTP library's: the port may be
// bound again while connections of an earlier server on it are still in TIME_WAIT, whatever
// options that server used, but never while another server listens on it; and the listen
// queue is long enough for hundreds of connections arriving at once.
#pragma once

namespace kelo::sim {

// True when something accepts connections on 127.0.0.1:`port`.
bool port_has_listener(int port);
// Called on the socket before it is bound.
void prepare_listening_socket(int socket);
// Called once the socket listens; lengthens its queue of pending connections.
void widen_listen_queue(int socket);

}  // namespace kelo::sim
