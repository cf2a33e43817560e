/*
 * Renders socket addresses as "ip:port" text and sets options on descriptors. The sockaddr_storage
 * overload picks the IPv4 or IPv6 formatter by family, and localAddress passes it what getsockname
 * filled in. Failures are not reported: a failed lookup gives empty text.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace tallycard::net {

std::string formatSocketAddress(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string formatSocketAddress(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  const std::string port = std::to_string(ntohs(address.sin6_port));
  if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
    ::inet_ntop(AF_INET, address.sin6_addr.s6_addr + 12, text, sizeof text);
    return std::string(text) + ":" + port;
  }
  ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
  std::string host = text;
  // An interface that no longer has a name shows its number, as in "[fe80::1%3]:80".
  if (address.sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    host += '%';
    host += ::if_indextoname(address.sin6_scope_id, name) ? std::string(name)
                                                           : std::to_string(address.sin6_scope_id);
  }
  return "[" + host + "]:" + port;
}

std::string formatSocketAddress(const sockaddr_storage& address) {
  // Copied out as the family's own type: the storage is no such object.
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    return formatSocketAddress(v4);
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    return formatSocketAddress(v6);
  }
  return "";
}

std::string localAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return formatSocketAddress(address);
}

void setNonBlocking(int fd) {
  // F_SETFL replaces all status flags, so the current ones are read first and kept.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// idleSeconds is both the silence before the first keep-alive probe and the gap between unanswered
// ones: 15 probes at 15, 30, 45 seconds.
void setConnectionOptions(int fd, int idleSeconds) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idleSeconds, sizeof idleSeconds);
}

}  // namespace tallycard::net
