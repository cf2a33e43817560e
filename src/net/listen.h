#pragma once
// Listening on a TCP address "host:port": splitting, resolving, binding,
// and the error texts of a failed listen.

#include <string>
#include <string_view>

namespace tallycard::net {

enum class SplitStatus {
  kOk,
  kMissingPort,
  kTooManyColons,
  kMissingBracket,
  kUnexpectedOpenBracket,
  kUnexpectedCloseBracket,
};

struct HostPort {
  SplitStatus Status;
  std::string_view Host;  // kOk: the host without brackets, views into the address
  std::string_view Port;
};

// Splits `address` at its last colon. A host that holds a colon must stand
// in brackets, which must close just before that colon.
HostPort splitHostPort(std::string_view address);

// The reason a split failed, as error texts give it ("too many colons in
// address"); empty for kOk.
std::string_view splitReason(SplitStatus status);

struct ListenResult {
  int Fd = -1;        // a listening, close-on-exec TCP socket the caller owns; -1 on failure
  std::string Error;  // on failure, the whole text: "listen tcp[ <ip:port>]: <cause>"
};

// Opens exactly one listening socket on `address`. The port is decimal
// with an optional sign and must lie in 0..65535. An empty host is the
// wildcard: IPv6 [::] also taking IPv4 where the system can, else 0.0.0.0.
// Literal addresses (IPv6 in brackets, with an optional %zone) are used as
// they are; a host name takes its first IPv4 address, or else its first
// address, from the system resolver.
ListenResult listenTcp(std::string_view address);

}  // namespace tallycard::net
