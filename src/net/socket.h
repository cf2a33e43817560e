#pragma once
// Connected and listening sockets: how their addresses read, and the
// options the server sets on them.

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace tallycard::net {

// Text for a socket address: "ip:port", "[v6]:port" ("[v6%zone]:port"),
// an IPv4 address mapped into IPv6 written as plain IPv4.
std::string formatSocketAddress(const sockaddr_in& address);
std::string formatSocketAddress(const sockaddr_in6& address);
// Either of the two above by the address's family; empty for any other.
std::string formatSocketAddress(const sockaddr_storage& address);

// The address socket `fd` is bound to, as formatSocketAddress writes it;
// empty when the system cannot tell.
std::string localAddress(int fd);

// Makes reads, writes and accepts on `fd` return at once instead of
// waiting; a failure leaves the socket as it was.
void setNonBlocking(int fd);

// For a client's connection: responses leave at once (no coalescing delay),
// and keep-alive probes after `idleSeconds` of silence, every
// `idleSeconds`, find clients that vanished without a word. Failures are
// ignored: the connection works without them.
void setConnectionOptions(int fd, int idleSeconds);

}  // namespace tallycard::net
