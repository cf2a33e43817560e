#pragma once
// The request-target of a request line, split into the parts a handler
// reads: the decoded path, the path as sent where it is not the plain
// encoding of that, and the query.

#include <string_view>

#include "http/request.h"

namespace tallycard::http {

// The usual target, an absolute path without escapes, perhaps a query, no
// fragment, no control bytes, read in one pass: sets request.Target, Path,
// RawPath and RawQuery from `target`, which lies inside `input`, the head
// it was read from (a look at sixteen bytes may pass the target's end,
// never the input's). False, with nothing set, for any other target.
bool splitPlainTarget(std::string_view target, std::string_view input, Request& request);

// The same for every target, by the general rules, which give the usual
// one the same parts. False for a target the server refuses (control
// bytes, bad escapes, a bad scheme or authority), with `request` partly set.
bool splitTargetGeneral(std::string_view method, std::string_view target, Request& request);

// splitPlainTarget() where it takes the target (with `fast`), else
// splitTargetGeneral().
inline bool splitTarget(std::string_view method, std::string_view target, std::string_view input,
                        Request& request, bool fast = true) {
  return (fast && splitPlainTarget(target, input, request)) ||
         splitTargetGeneral(method, target, request);
}

}  // namespace tallycard::http
