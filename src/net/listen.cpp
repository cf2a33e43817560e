/*
 * Turns a textual listen address into a listening socket, or into an error text that says which
 * step refused it. listenTcp splits the text, parses the port and then settles on one Endpoint:
 * the wildcard, a literal address, or the resolver's choice. openListener takes that Endpoint
 * through socket, options, bind and listen, while a Descriptor owns the socket so that an early
 * return closes it. The Endpoint carries its display text along, which lets a failed system call
 * name the address it was for.
 */
#include "net/listen.h"

#include "net/descriptor.h"
#include "net/error_text.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tallycard::net {
namespace {

constexpr int kMaxPort = 65535;
// Older kernels keep the backlog in 16 bits.
constexpr int kMaxBacklog = 65535;

// The port of `text`: decimal digits with an optional sign; -1 when it is
// not a number or not a port.
int parsePort(std::string_view text) {
  // A minus sign passes only before zeros: "-0" and "-00" give 0, while "-5" and a lone "-" give
  // -1. A plus sign is just dropped.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const bool negative = text[0] == '-';
    text.remove_prefix(1);
    if (negative) {
      return !text.empty() && text.find_first_not_of('0') == std::string_view::npos ? 0 : -1;
    }
  }
  if (text.empty()) return -1;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
    // Tested after each digit, so `port` never exceeds 65535 * 10 + 9 = 655359 and cannot
    // overflow, however long the text. Leading zeros do no harm: "00080" gives 80.
    if (port > kMaxPort) return -1;
  }
  return port;
}

// Where the socket binds, and how error lines show it.
struct Endpoint {
  // Zeroed, so that fields inet4 and inet6 leave unset, such as the IPv6 flow information, reach
  // bind as 0.
  sockaddr_storage Address{};
  socklen_t Length = 0;
  std::string Shown;  // "127.0.0.1:80", "[::1]:80", ":80" for the wildcard
};

Endpoint inet4(const in_addr& ip, int port) {
  Endpoint e;
  auto* sa = reinterpret_cast<sockaddr_in*>(&e.Address);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<std::uint16_t>(port));
  sa->sin_addr = ip;
  e.Length = sizeof(sockaddr_in);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &ip, text, sizeof text);
  e.Shown = std::string(text) + ":" + std::to_string(port);
  return e;
}

// `zone` as given is shown; the scope is its interface index, or its number.
Endpoint inet6(const in6_addr& ip, std::uint32_t scope, std::string_view zone, int port) {
  Endpoint e;
  auto* sa = reinterpret_cast<sockaddr_in6*>(&e.Address);
  sa->sin6_family = AF_INET6;
  sa->sin6_port = htons(static_cast<std::uint16_t>(port));
  sa->sin6_addr = ip;
  sa->sin6_scope_id = scope;
  e.Length = sizeof(sockaddr_in6);
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &ip, text, sizeof text);
  e.Shown = "[" + std::string(text);
  // The zone goes inside the brackets: fe80::1 with zone eth0 and port 80 reads
  // "[fe80::1%eth0]:80".
  if (!zone.empty()) e.Shown += "%" + std::string(zone);
  e.Shown += "]:" + std::to_string(port);
  return e;
}

// Interface names are tried first, so an interface whose name is all digits wins over the index of
// that number.
std::uint32_t zoneIndex(const std::string& zone) {
  if (zone.empty()) return 0;
  if (const unsigned index = if_nametoindex(zone.c_str()); index != 0) return index;
  // Digits alone keep std::stoul from throwing, and at most nine of them keep the value, up to
  // 999999999, within 32 bits.
  if (zone.find_first_not_of("0123456789") != std::string::npos || zone.size() > 9) return 0;
  return static_cast<std::uint32_t>(std::stoul(zone));
}

// The reverse of zoneIndex, for resolved addresses, which bring a scope but no zone text. A scope
// without an interface name is shown as its number.
std::string zoneName(std::uint32_t scope) {
  if (scope == 0) return {};
  char name[IF_NAMESIZE];
  if (if_indextoname(scope, name) != nullptr) return name;
  return std::to_string(scope);
}

// A literal IPv4 address, or a literal IPv6 address with an optional zone.
bool literalEndpoint(const std::string& host, int port, Endpoint& out) {
  in_addr ip4{};
  if (inet_pton(AF_INET, host.c_str(), &ip4) == 1) {
    out = inet4(ip4, port);
    return true;
  }
  const std::size_t percent = host.find('%');
  // inet_pton knows no zones, so the zone is cut off first. Without a '%', `percent` is npos and
  // substr keeps the whole host.
  const std::string ip = host.substr(0, percent);
  in6_addr ip6{};
  if (inet_pton(AF_INET6, ip.c_str(), &ip6) != 1) return false;
  const std::string zone = percent == std::string::npos ? std::string() : host.substr(percent + 1);
  out = inet6(ip6, zoneIndex(zone), zone, port);
  return true;
}

// Chosen means something only when Found is true.
struct Resolved {
  bool Found = false;
  Endpoint Chosen;
  std::string Error;  // the resolver's text when nothing was found
};

Resolved resolve(const std::string& host, int port) {
  Resolved r;
  // c_str() would end at the NUL, and the lookup would be for a shorter name than the one given.
  if (host.find('\0') != std::string::npos) {
    r.Error = "no such host";
    return r;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means that the cause is in errno; the resolver's other codes have their own
    // texts.
    r.Error = rc == EAI_SYSTEM ? errorText(errno) : lowerFirst(gai_strerror(rc));
    return r;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
    if (chosen == nullptr && a->ai_family == AF_INET6) chosen = a;
  }
  if (chosen == nullptr) {
    r.Error = "no suitable address found";
  } else if (chosen->ai_family == AF_INET) {
    r.Found = true;
    r.Chosen = inet4(reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr, port);
  } else {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr);
    r.Found = true;
    r.Chosen = inet6(sa->sin6_addr, sa->sin6_scope_id, zoneName(sa->sin6_scope_id), port);
  }
  // Only now, since `chosen` points into the list until inet4 or inet6 has copied the address out.
  freeaddrinfo(list);
  return r;
}

int listenBacklog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  long n = 0;
  // A setting that is missing, not a number or not positive gives SOMAXCONN; 100000 is cut to
  // 65535.
  if (!(file >> n) || n <= 0) return SOMAXCONN;
  return n > kMaxBacklog ? kMaxBacklog : static_cast<int>(n);
}

ListenResult failure(std::string text) { return ListenResult{-1, std::move(text)}; }

// Fails with "<call>: <system text>" after `endpoint`, for errno.
ListenResult callFailure(const Endpoint& endpoint, const char* call) {
  // Saved first: building the strings below may change errno.
  const int error = errno;
  return failure("listen tcp " + endpoint.Shown + ": " + call + ": " + errorText(error));
}

ListenResult openListener(const Endpoint& endpoint, bool dualStack) {
  Descriptor socket(::socket(endpoint.Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return callFailure(endpoint, "socket");
  const int on = 1;
  // Must come before bind: it lets a restarted server take the port while old connections on it
  // are still in TIME_WAIT.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return callFailure(endpoint, "setsockopt");
  }
  // Also has to precede bind. IPv6 endpoints opened without `dualStack` keep the system's default
  // for this option.
  if (dualStack) {
    const int off = 0;
    if (::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      return callFailure(endpoint, "setsockopt");
    }
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.Address), endpoint.Length) != 0) {
    return callFailure(endpoint, "bind");
  }
  if (::listen(socket.get(), listenBacklog()) != 0) return callFailure(endpoint, "listen");
  // Without release() the Descriptor would close the socket on return.
  return ListenResult{socket.release(), {}};
}

// The system takes IPv4 on an IPv6 socket when it has IPv6 sockets and lets
// them accept IPv4 as well.
bool dualStackSupported() {
  // The probe is never bound, so it takes up no port.
  const Descriptor probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  const int off = 0;
  return ::setsockopt(probe.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
}

}  // namespace

HostPort splitHostPort(std::string_view address) {
  const auto fail = [](SplitStatus status) { return HostPort{status, {}, {}}; };
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail(SplitStatus::kMissingPort);
  std::string_view host;
  // Brackets may stand only around the host: none before `open`, none after `close`.
  std::size_t open = 0;
  std::size_t close = 0;
  // front() needs a non-empty address, which the colon found above proves. In "[::1]:80" the
  // bracket closes at 4 and the last colon is at 5, so the two meet and the host is "::1".
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return fail(SplitStatus::kMissingBracket);
    // Here the last colon lies inside the brackets, as in "[::1]".
    if (end + 1 == address.size()) return fail(SplitStatus::kMissingPort);
    if (end + 1 != colon) {
      // "[::1]:80:90" has a colon after the bracket that is not the last one: too many. In
      // "[::1]80:90" no colon follows the bracket: missing port.
      return fail(address[end + 1] == ':' ? SplitStatus::kTooManyColons : SplitStatus::kMissingPort);
    }
    host = address.substr(1, end - 1);
    open = 1;
    close = end + 1;
  } else {
    host = address.substr(0, colon);
    // "::1:80" ends up here: its host part "::1" holds colons without brackets.
    if (host.find(':') != std::string_view::npos) return fail(SplitStatus::kTooManyColons);
  }
  // Both searches run to the end of the address, so they cover the port too: ":80]" gives
  // kUnexpectedCloseBracket.
  if (address.find('[', open) != std::string_view::npos) return fail(SplitStatus::kUnexpectedOpenBracket);
  if (address.find(']', close) != std::string_view::npos) return fail(SplitStatus::kUnexpectedCloseBracket);
  return HostPort{SplitStatus::kOk, host, address.substr(colon + 1)};
}

std::string_view splitReason(SplitStatus status) {
  switch (status) {
    case SplitStatus::kOk: return {};
    case SplitStatus::kMissingPort: return "missing port in address";
    case SplitStatus::kTooManyColons: return "too many colons in address";
    case SplitStatus::kMissingBracket: return "missing ']' in address";
    case SplitStatus::kUnexpectedOpenBracket: return "unexpected '[' in address";
    case SplitStatus::kUnexpectedCloseBracket: return "unexpected ']' in address";
  }
  return {};
}

ListenResult listenTcp(std::string_view address) {
  const HostPort split = splitHostPort(address);
  if (split.Status != SplitStatus::kOk) {
    return failure("listen tcp: address " + std::string(address) + ": " + std::string(splitReason(split.Status)));
  }
  const int port = parsePort(split.Port);
  if (port < 0) return failure("listen tcp: address " + std::string(split.Port) + ": invalid port");

  // A copy, because inet_pton and getaddrinfo need a terminated string, which a view does not
  // promise.
  const std::string host(split.Host);
  if (host.empty()) {
    const bool dualStack = dualStackSupported();
    // One probe result decides both the family and the IPV6_V6ONLY step in openListener; that step
    // belongs to IPv6 sockets only.
    Endpoint wildcard = dualStack ? inet6(in6addr_any, 0, {}, port) : inet4(in_addr{htonl(INADDR_ANY)}, port);
    // The wildcard shows no address in error lines.
    wildcard.Shown = ":" + std::to_string(port);
    return openListener(wildcard, dualStack);
  }
  Endpoint endpoint;
  // Literals are tried first, so the resolver is asked only about hosts that are not addresses.
  if (literalEndpoint(host, port, endpoint)) return openListener(endpoint, false);
  Resolved resolved = resolve(host, port);
  if (!resolved.Found) return failure("listen tcp: lookup " + host + ": " + resolved.Error);
  return openListener(resolved.Chosen, false);
}

}  // namespace tallycard::net
