// tallycard: start-up in its fixed order, then serve until serving fails.

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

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

namespace {

// There is no orderly shutdown: SIGTERM and SIGINT end the process at once,
// as their default action does. The handler exists because a process that
// runs as PID 1 (a container's entry point) ignores a signal left at its
// default action; elsewhere the re-raised signal ends the process with the
// signal's own status, and under PID 1 it is dropped and the exit status
// says which signal it was, as a shell would report it.
extern "C" void endAtOnce(int signal) {
  raise(signal);  // SA_RESETHAND made the action the default again
  // Still here: the signal was dropped, as PID 1 drops it, or is held back
  // until this handler returns (a sanitizer's runtime defers signals), and
  // then ends the process by its default action.
  if (getpid() == 1) _exit(128 + signal);
}

void endAtOnceOnTermination() {
  struct sigaction action = {};
  action.sa_handler = endAtOnce;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;  // NODEFER: the re-raise is not held back
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Buffers from 128 KiB on (a long request head, the long Range header a
// many-part answer keeps) get pages of their own, which go back to the
// system when they are freed. Left to itself, the allocator raises that
// size after the first such free and carves the next ones out of the
// workers' heaps, where a few stalled clients leave megabytes behind them.
void largeBuffersInPagesOfTheirOwn() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace

int main(int argc, char** argv) {
  largeBuffersInPagesOfTheirOwn();
  endAtOnceOnTermination();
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
