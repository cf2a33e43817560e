#pragma once
// The route table: exact patterns and subtree patterns (ending in "/"),
// the longest subtree first, guarded by a reader-writer lock. A thread
// remembers the last path it found as a pattern of its own, which then
// routes without the lock.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "http/spread_lock.h"

namespace tallycard::http {

class Router {
 public:
  Router();

  // Stops the process (throws std::logic_error, uncaught at start-up) on an
  // empty pattern ("http: invalid pattern"), a missing handler ("http: nil
  // handler") or a second registration ("http: multiple registrations for "
  // and the pattern).
  void handle(std::string pattern, Handler handler);

  // Routes one request: redirects, the 400 for "*", the 404, or the handler.
  void serve(ResponseWriter& response, const Request& request) const;

 private:
  struct Route {
    std::string Pattern;
    Handler Serve;
  };
  // The route for `path`, or nullptr; with nullptr, `addSlash` says
  // whether `path` and a "/" is a route, to redirect to.
  const Route* match(std::string_view path, bool& addSlash) const;
  // The route whose pattern is `pattern`, or nullptr.
  const Route* find(std::string_view pattern) const;
  // The route this thread last found for `path` as its own pattern, or
  // nullptr; remember() keeps such a find.
  const Route* remembered(std::string_view path) const;
  void remember(std::string_view path, const Route* route) const;

  // Taken shared by every worker for a path it does not remember: spread,
  // so that the workers do not pass one cache line between them.
  mutable SpreadSharedMutex lock_;
  std::deque<Route> routes_;  // as registered; a deque never moves them
  // Every route, shorter patterns first and those of one length in byte
  // order: a search passes patterns of another length by their length
  // alone, and compares bytes only with patterns as long as the path.
  std::vector<const Route*> byPattern_;
  std::vector<const Route*> subtrees_;  // longest pattern first
  // Never reused by a later router, so that a thread's memory of a route
  // cannot outlive its router and be taken for another's.
  const std::uint64_t id_;
};

// The process-wide default router.
Router& defaultRouter();

}  // namespace tallycard::http
