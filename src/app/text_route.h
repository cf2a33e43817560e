#pragma once

#include "http/handler.h"

namespace tallycard::app {

// The fixed line that "/hello" answers, without a line end.
inline constexpr std::string_view kHelloText = "This is temporary here, hello";

// Writes kHelloText and nothing else: no status, no header, so the server
// answers 200 and detects the type.
void serveHello(http::ResponseWriter& response, const http::Request& request);

}  // namespace tallycard::app
