/*
 * Checks how an address text is split into host and port, which error text each kind of failure
 * gives, and what socket a successful listen returns. The error tests compare whole messages where
 * the system's answer is predictable. The success tests ask for port 0, read the chosen port back
 * from the socket, and then connect to it from the same thread. Helpers detect IPv6, so that
 * machines without it skip those cases.
 */
#include "net/listen.h"

#include <gtest/gtest.h>

#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tallycard::net {
namespace {

TEST(SplitHostPort, Table) {
  constexpr struct {
    std::string_view address;
    SplitStatus status;
    std::string_view host, port;
  } kCases[] = {
      {"localhost:8080", SplitStatus::kOk, "localhost", "8080"},
      {":8080", SplitStatus::kOk, "", "8080"},
      {"127.0.0.1:-1", SplitStatus::kOk, "127.0.0.1", "-1"},
      {"[::1]:80", SplitStatus::kOk, "::1", "80"},
      {"[fe80::1%eth0]:0", SplitStatus::kOk, "fe80::1%eth0", "0"},
      {"[]:80", SplitStatus::kOk, "", "80"},
      {"[localhost]:80", SplitStatus::kOk, "localhost", "80"},
      {"host:", SplitStatus::kOk, "host", ""},
      {"nocolon", SplitStatus::kMissingPort, "", ""},
      {"[::1]", SplitStatus::kMissingPort, "", ""},
      {"[::1]80:1", SplitStatus::kMissingPort, "", ""},
      {"::1:8080", SplitStatus::kTooManyColons, "", ""},
      {"localhost:9000:8080", SplitStatus::kTooManyColons, "", ""},
      {"[::1]:9000:8080", SplitStatus::kTooManyColons, "", ""},
      {"[::1:8080", SplitStatus::kMissingBracket, "", ""},
      {"a[b:80", SplitStatus::kUnexpectedOpenBracket, "", ""},
      {"[a[b]:80", SplitStatus::kUnexpectedOpenBracket, "", ""},
      {"a]:80", SplitStatus::kUnexpectedCloseBracket, "", ""},
      {"[a]:8]0", SplitStatus::kUnexpectedCloseBracket, "", ""},
  };
  // A failed split must leave host and port empty. An accepted one drops the brackets but does not
  // judge the port, so "-1" and "" pass here and are refused later by listenTcp. In "[::1]80:1"
  // the colon does not directly follow the bracket, which counts as a missing port.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.address));
    const HostPort split = splitHostPort(c.address);
    EXPECT_EQ(split.Status, c.status);
    EXPECT_EQ(split.Host, c.host);
    EXPECT_EQ(split.Port, c.port);
  }
}

// Failures found before any socket is opened, and binds that cannot work.
TEST(ListenTcp, ErrorTexts) {
  constexpr struct {
    std::string_view address, want;
  } kCases[] = {
      {"localhost:70000", "listen tcp: address 70000: invalid port"},
      {"localhost:-1", "listen tcp: address -1: invalid port"},
      {":65536", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:99999999999999999999", "listen tcp: address 99999999999999999999: invalid port"},
      {":http", "listen tcp: address http: invalid port"},
      {"localhost:", "listen tcp: address : invalid port"},
      {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
      {"localhost:9000:8080", "listen tcp: address localhost:9000:8080: too many colons in address"},
      {"[::1:8080", "listen tcp: address [::1:8080: missing ']' in address"},
      {"x]:8080", "listen tcp: address x]:8080: unexpected ']' in address"},
      {"x[:8080", "listen tcp: address x[:8080: unexpected '[' in address"},
      // 192.0.2.0/24 is reserved for documentation: never a local address.
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
      {"[192.0.2.1]:+80", "listen tcp 192.0.2.1:80: bind: cannot assign requested address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.address));
    const ListenResult r = listenTcp(c.address);
    EXPECT_EQ(r.Fd, -1);
    EXPECT_EQ(r.Error, c.want);
  }
}

TEST(ListenTcp, UnknownHostIsALookupError) {
  // The top-level name "invalid" is reserved and never resolves. The reason after the prefix comes
  // from the system, so only its first letter is checked, which must not be a capital.
  const ListenResult r = listenTcp("nosuchhost.invalid:8080");
  EXPECT_EQ(r.Fd, -1);
  const std::string prefix = "listen tcp: lookup nosuchhost.invalid: ";
  // Stops the test here if there is no reason text, since the code below indexes the first
  // character after the prefix.
  ASSERT_GT(r.Error.size(), prefix.size()) << r.Error;
  EXPECT_EQ(r.Error.substr(0, prefix.size()), prefix);
  const char first = r.Error[prefix.size()];
  EXPECT_FALSE(first >= 'A' && first <= 'Z') << r.Error;
}

// A listening socket on 127.0.0.1 with a port the system chose.
struct Taken {
  int Fd = -1;
  int Port = 0;
  Taken() {
    // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
    // must then read back which one it was. The port stays taken until the destructor closes the
    // socket.
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(Fd, 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&sa), &len);
    Port = ntohs(sa.sin_port);
  }
  ~Taken() { ::close(Fd); }
};

TEST(ListenTcp, PortInUse) {
  // Must outlive the listenTcp call, or the port would be free again and the bind would succeed.
  const Taken taken;
  const std::string port = std::to_string(taken.Port);
  const ListenResult r = listenTcp("127.0.0.1:" + port);
  EXPECT_EQ(r.Fd, -1);
  EXPECT_EQ(r.Error, "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
}

// Binds to ::1 instead of only creating a socket, because a kernel can support IPv6 while the
// loopback interface has no IPv6 address.
bool ipv6LoopbackAvailable() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

struct Local {
  int Family = 0;
  std::string Ip;
  int Port = 0;
};

Local localAddress(int fd) {
  // Large enough for either family; the family the system fills in decides which structure the
  // bytes are read as.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
  Local local;
  local.Family = ss.ss_family;
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    local.Port = ntohs(sa->sin_port);
  } else {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
    local.Port = ntohs(sa->sin6_port);
  }
  local.Ip = text;
  return local;
}

int intOption(int fd, int level, int name) {
  // The -1 differs from the values the tests expect, so a failed getsockopt cannot pass for a
  // match.
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
  return value;
}

// Connects from `ip` to the listener and accepts the connection.
void expectAccepts(int listener, int family, const char* ip, int port) {
  SCOPED_TRACE(ip);
  const int client = ::socket(family, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip, &sa->sin_addr);
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, ip, &sa->sin6_addr);
    len = sizeof *sa;
  }
  // connect returns before accept is called, because the kernel completes the handshake and queues
  // the connection. That is why one thread can play both sides.
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&ss), len), 0);
  // Waits at most two seconds for the queued connection, so that a listener that gets none fails
  // the test instead of blocking in accept.
  pollfd ready{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1);
  const int accepted = ::accept(listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) ::close(accepted);
  ::close(client);
}

TEST(ListenTcp, ListensWhereAsked) {
  const bool ipv6 = ipv6LoopbackAvailable();
  constexpr struct {
    std::string_view address;
    bool needsIpv6;
    int family;
    std::string_view ip;
    const char* connectFrom;
  } kCases[] = {
      {"127.0.0.1:0", false, AF_INET, "127.0.0.1", "127.0.0.1"},
      {"[127.0.0.1]:0", false, AF_INET, "127.0.0.1", "127.0.0.1"},
      // The first IPv4 address, even where the name also has ::1.
      {"localhost:0", false, AF_INET, "127.0.0.1", "127.0.0.1"},
      {"[::1]:0", true, AF_INET6, "::1", "::1"},
      {"[0:0::1]:-0", true, AF_INET6, "::1", "::1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.address));
    // Only this case is left out; the IPv4 cases still run, and the skip is reported after the
    // loop.
    if (c.needsIpv6 && !ipv6) continue;
    const ListenResult r = listenTcp(c.address);
    ASSERT_GE(r.Fd, 0) << r.Error;
    EXPECT_EQ(r.Error, "");
    // The address is compared in the system's own spelling: "[0:0::1]:-0" comes back as ::1, and
    // its port -0 counts as 0, so the system picks one.
    const Local local = localAddress(r.Fd);
    EXPECT_EQ(local.Family, c.family);
    EXPECT_EQ(local.Ip, c.ip);
    EXPECT_NE(local.Port, 0);
    // SO_ACCEPTCONN is 1 only after listen has been called, so a socket that is merely bound fails
    // here.
    EXPECT_EQ(intOption(r.Fd, SOL_SOCKET, SO_ACCEPTCONN), 1);
    EXPECT_EQ(intOption(r.Fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(intOption(r.Fd, SOL_SOCKET, SO_TYPE), SOCK_STREAM);
    // With close-on-exec set, a program started later through exec does not inherit the listener.
    EXPECT_EQ(::fcntl(r.Fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    expectAccepts(r.Fd, c.family, c.connectFrom, local.Port);
    ::close(r.Fd);
  }
  if (!ipv6) GTEST_SKIP() << "no IPv6 loopback: IPv6 cases not run";
}

TEST(ListenTcp, EmptyHostTakesEveryFamily) {
  const ListenResult r = listenTcp(":0");
  ASSERT_GE(r.Fd, 0) << r.Error;
  const Local local = localAddress(r.Fd);
  EXPECT_NE(local.Port, 0);
  expectAccepts(r.Fd, AF_INET, "127.0.0.1", local.Port);
  // With IPv6 the empty host gives one socket on "::", and IPV6_V6ONLY must be 0 for it to take
  // IPv4 clients too. Without IPv6 it falls back to 0.0.0.0.
  if (local.Family == AF_INET6) {
    EXPECT_EQ(local.Ip, "::");
    EXPECT_EQ(intOption(r.Fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
    if (ipv6LoopbackAvailable()) expectAccepts(r.Fd, AF_INET6, "::1", local.Port);
  } else {
    EXPECT_EQ(local.Ip, "0.0.0.0");
  }
  ::close(r.Fd);
}

TEST(ListenTcp, WildcardShowsNoAddressInErrors) {
  const Taken taken;
  const std::string port = std::to_string(taken.Port);
  const ListenResult r = listenTcp(":" + port);
  EXPECT_EQ(r.Fd, -1);
  EXPECT_EQ(r.Error, "listen tcp :" + port + ": bind: address already in use");
}

TEST(ListenTcp, ZoneStaysInErrors) {
  if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6";
  // fe80::1 is no address of the loopback interface.
  const ListenResult r = listenTcp("[fe80::1%lo]:0");
  EXPECT_EQ(r.Fd, -1);
  EXPECT_EQ(r.Error, "listen tcp [fe80::1%lo]:0: bind: cannot assign requested address");
}

}  // namespace
}  // namespace tallycard::net
