#pragma once

#include <functional>
#include <source_location>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace tallycard::http {

// Handlers run synchronously on the connection's thread. One that aborts
// throws; the server logs it and closes that connection only.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The error response: Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", no Content-Length, the status, then
// the message and a line feed. A status already set stays; the log line
// about it names `caller`.
void writeError(ResponseWriter& response, std::string_view message, int status,
                std::source_location caller = std::source_location::current());

}  // namespace tallycard::http
