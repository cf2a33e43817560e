// tallycard: start-up in its fixed order, then serve until serving fails.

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
#include "server/server.h"
#include "http/tree_file_system.h"
#include "log/logger.h"
#include "net/listen.h"

namespace tc = tallycard;

int main(int argc, char** argv) {
  auto& router = tc::http::defaultRouter();
  router.handle("/static/", tc::http::makeTreeHandler("/static/", tc::embed::publicContent()));
  router.handle("/hello", tc::app::serveHello);
#ifdef TALLYCARD_ABORT_ROUTE
  // Test builds only: a handler that aborts, for the fault runs.
  router.handle("/abort", [](tc::http::ResponseWriter&, const tc::http::Request&) {
    tc::http::abortHandler("boom");
  });
#endif

  tc::app::ResultsSummaryData resultsData = tc::app::buildResultsData();
  router.handle("/", tc::app::makePageHandler(resultsData));

  tc::cli::FlagSet flags(argc > 0 ? argv[0] : "tallycard");
  std::int64_t* port = flags.int64Flag("p", 8080, "Specify port for server to start on");
  std::string* host = flags.stringFlag("h", "localhost", "Specify host for server to start on");
  tc::cli::parseOrExit(flags, argc, argv);

  const std::string address = *host + ":" + std::to_string(*port);
  auto& logger = tc::log::processLogger();
  // Logged before listening is tried, so it stands even when listening fails.
  logger.print("starting server on " + address);

  tc::net::ListenResult listener = tc::net::listenTcp(address);
  if (listener.Fd < 0) logger.fatal(listener.Error);

  tc::server::Server server(listener.Fd, [&router](tc::http::ResponseWriter& response,
                                                 const tc::http::Request& request) {
    router.serve(response, request);
  });
  logger.fatal(server.serve());
}
