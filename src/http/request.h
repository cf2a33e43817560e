#pragma once
// A request as the server hands it to a handler. The views point into the
// connection's buffer and stay valid only while the handler runs, which is
// always synchronous.

#include <string>
#include <string_view>
#include <vector>

namespace tallycard::http {

struct HeaderField {
  std::string_view Name;   // as sent
  std::string_view Value;  // blanks around it trimmed
};

struct Request {
  std::string_view Method;
  std::string_view Target;    // the request-target as sent
  std::string Path;           // percent-decoded path ("" for "*" and authority form)
  std::string_view RawPath;   // the path as sent, set only when it differs
                              // from the plain encoding of Path
  std::string_view RawQuery;  // after the first "?", without it
  int ProtoMajor = 1;
  int ProtoMinor = 1;
  std::vector<HeaderField> Headers;
  std::string_view RemoteAddr;  // "ip:port" of the client

  // The first value of the named header (names compare without regard to
  // case), or "" when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  bool protoAtLeast(int major, int minor) const {
    return ProtoMajor > major || (ProtoMajor == major && ProtoMinor >= minor);
  }
};

}  // namespace tallycard::http
