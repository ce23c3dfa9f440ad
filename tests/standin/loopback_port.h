// Loopback addresses and ports for the tests' own servers and peers.
#pragma once

#include <netinet/in.h>

namespace qdm_standin {

// 127.0.0.1 at `port` (0: any port).
sockaddr_in loopback_address(int port);

// A port that nothing listened on a moment ago (-1 when none can be had); a
// peer started right after binds it.
int free_loopback_port();

// Whether something accepts connections on the port now.
bool loopback_accepts_connections(int port);

}  // namespace qdm_standin
