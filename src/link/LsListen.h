#pragma once
// The listening side's socket calls (the peer server's accept loop), kept in
// the link's platform file beside the connecting ones, so that the server
// itself calls no socket interface of its own.

#include <string>

#include "link/LsLink.h"

namespace Ls {

// A TCP socket bound to the wildcard IPv4 address at that port and listening
// with that backlog; InvalidSocket when either fails (the port is taken).
[[nodiscard]] TSocket ListenAt(int port, int backlog);
// Waits at most ms for a connection to accept: > 0 when one may wait (or
// the socket was woken by WakeListener), 0 on the time-out, < 0 on failure.
[[nodiscard]] int WaitForCaller(TSocket listener, int ms);
// The next connection, with the caller's IPv4 address in dotted form;
// InvalidSocket when none could be taken.
[[nodiscard]] TSocket AcceptCaller(TSocket listener, std::string& address);
// Wakes a WaitForCaller blocked on the socket in another thread; the socket
// stays open until CloseSocket.
void WakeListener(TSocket listener);
void CloseSocket(TSocket socket);

} // namespace Ls
