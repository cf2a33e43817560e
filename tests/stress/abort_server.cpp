// The program's start-up with one more route, "/abort", whose handler
// aborts: the stress runs check how the server survives it. Test build only.

#include <cstdint>
#include <string>

#include "app/page.h"
#include "app/results.h"
#include "app/text_route.h"
#include "cli/command_line.h"
#include "cli/flags.h"
#include "embed/trees.h"
#include "http/abort.h"
#include "http/router.h"
#include "http/server.h"
#include "http/tree_file_system.h"
#include "log/logger.h"
#include "net/listen.h"

namespace tc = tallycard;

int main(int argc, char** argv) {
  auto& router = tc::http::defaultRouter();
  // The prefix is written twice, as the route and for the tree handler, so a change to one needs
  // the same change to the other.
  router.handle("/static/", tc::http::makeTreeHandler("/static/", tc::embed::publicContent()));
  router.handle("/hello", tc::app::serveHello);
  router.handle("/abort", [](tc::http::ResponseWriter&, const tc::http::Request&) {
    tc::http::abortHandler("boom");
  });
  router.handle("/", tc::app::makePageHandler(tc::app::buildResultsData()));

  // A program may be started with argc 0, where argv[0] is null, so the name then comes from the
  // literal.
  tc::cli::FlagSet flags(argc > 0 ? argv[0] : "abort_server");
  // The flags come back as pointers and are read only after parseOrExit, so the address is built
  // from the command line's values.
  std::int64_t* port = flags.int64Flag("p", 8080, "Specify port for server to start on");
  std::string* host = flags.stringFlag("h", "localhost", "Specify host for server to start on");
  tc::cli::parseOrExit(flags, argc, argv);

  // With the defaults this gives "localhost:8080".
  const std::string address = *host + ":" + std::to_string(*port);
  auto& logger = tc::log::processLogger();
  logger.print("starting server on " + address);
  tc::net::ListenResult listener = tc::net::listenTcp(address);
  if (listener.Fd < 0) logger.fatal(listener.Error);
  tc::http::Server server(listener.Fd, [&router](tc::http::ResponseWriter& response,
                                                 const tc::http::Request& request) {
    router.serve(response, request);
  });
  // Whatever serve() returns is logged as fatal; there is no branch for an ordinary end.
  logger.fatal(server.serve());
}
