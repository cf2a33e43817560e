/*
 * Answers a request with one fixed text, whatever it asks.
 */
#include "app/text_route.h"

namespace tallycard::app {

void serveHello(http::ResponseWriter& response, const http::Request&) {
  response.writeStatic(kHelloText);
}

}  // namespace tallycard::app
