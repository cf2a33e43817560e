#pragma once
// The request-target of a request line, split into the parts a handler
// reads: the decoded path, the path as sent where it is not the plain
// encoding of that, and the query.

#include <string_view>

#include "http/request.h"

namespace tallycard::http {

// Sets request.Target, Path, RawPath and RawQuery from `target`, which lies
// inside `input`, the head it was read from: a look at sixteen bytes may
// pass the target's end, never the input's. False for a target the server
// refuses (control bytes, bad escapes, a bad scheme or authority), with
// `request` partly set. `fast` false reads every target by the general
// rules, which give the usual one the same parts.
bool splitTarget(std::string_view method, std::string_view target, std::string_view input,
                 Request& request, bool fast = true);

}  // namespace tallycard::http
