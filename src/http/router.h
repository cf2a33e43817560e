#pragma once
// The route table: exact patterns and subtree patterns (ending in "/"),
// the longest subtree first, guarded by a reader-writer lock. The table is
// filled at start-up and only read while serving, so a lookup takes the
// lock shared and nothing else.

#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace tallycard::http {

class Router {
 public:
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

  // Taken shared by every lookup, exclusively by a registration.
  mutable std::shared_mutex lock_;
  std::deque<Route> routes_;  // as registered; a deque never moves them
  // Every route, shorter patterns first and those of one length in byte
  // order: a search passes patterns of another length by their length
  // alone, and compares bytes only with patterns as long as the path.
  std::vector<const Route*> byPattern_;
  std::vector<const Route*> subtrees_;  // longest pattern first
};

// The process-wide default router.
Router& defaultRouter();

}  // namespace tallycard::http
