/*
 * Builds IPv4 and IPv6 socket addresses from text and checks the "host:port" form they are printed
 * in.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

#include "net/socket.h"

namespace tallycard::net {
namespace {

// Takes the port in host order and stores it in network order, as the socket calls expect. ip must
// be a valid dotted address.
sockaddr_in v4(const char* ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// A scope of 0 means no zone; otherwise it is an interface index.
sockaddr_in6 v6(const char* ip, std::uint16_t port, std::uint32_t scope = 0) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_scope_id = scope;
  inet_pton(AF_INET6, ip, &address.sin6_addr);
  return address;
}

TEST(SocketAddressTest, FormatsAsClientsAreNamed) {
  const sockaddr_in loopback = v4("127.0.0.1", 8080);
  const sockaddr_in any = v4("0.0.0.0", 65535);
  const sockaddr_in6 v6Loopback = v6("::1", 443);
  const sockaddr_in6 wildcard = v6("::", 8080);
  // An IPv4 client on an IPv6 socket appears like this, and must be named as over IPv4, without
  // brackets.
  const sockaddr_in6 mapped = v6("::ffff:10.1.2.3", 51234);
  const sockaddr_in6 full = v6("2001:db8::ff00:42:8329", 80);
  EXPECT_EQ(formatSocketAddress(loopback), "127.0.0.1:8080");
  EXPECT_EQ(formatSocketAddress(any), "0.0.0.0:65535");
  EXPECT_EQ(formatSocketAddress(v6Loopback), "[::1]:443");
  EXPECT_EQ(formatSocketAddress(wildcard), "[::]:8080");
  EXPECT_EQ(formatSocketAddress(mapped), "10.1.2.3:51234");
  EXPECT_EQ(formatSocketAddress(full), "[2001:db8::ff00:42:8329]:80");

  // A link-local address keeps its zone, by interface name where known.
  char name[IF_NAMESIZE] = {};
  // Gives 0 where no interface is called "lo", and the check is then skipped.
  const unsigned index = if_nametoindex("lo");
  if (index != 0 && if_indextoname(index, name)) {
    const sockaddr_in6 zoned = v6("fe80::1", 80, index);
    EXPECT_EQ(formatSocketAddress(zoned), "[fe80::1%lo]:80");
  }
}

}  // namespace
}  // namespace tallycard::net
