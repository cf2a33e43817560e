#include "http/router.h"

#include "http/path.h"
#include "text/ascii.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace tallycard::http {

namespace {

// True when cleaning would give `path` back unchanged (its trailing "/"
// restored), so the common request needs no cleaned copy.
bool isCleanRooted(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t begin = 1;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    if (element.empty() || element == "." || element == "..") return false;
    begin = end + 1;
  }
  return true;
}

std::string cleanRequestPath(std::string_view path) {
  std::string rooted;
  if (path.empty() || path.front() != '/') rooted.push_back('/');
  rooted.append(path);
  std::string cleaned = cleanPath(rooted);
  if (rooted.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

void redirect(ResponseWriter& response, const Request& request, std::string_view path) {
  std::string target = escapePath(path);
  if (!request.RawQuery.empty()) {
    target.push_back('?');
    target.append(request.RawQuery);
  }
  // Only the raw query can still hold bytes of 128 and above.
  std::string location;
  location.reserve(target.size());
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      location.push_back(c);
    } else {
      location.push_back('%');
      location.push_back(text::kLowerHexDigits[byte >> 4]);
      location.push_back(text::kLowerHexDigits[byte & 15]);
    }
  }
  const bool get = request.Method == "GET";
  HeaderMap& header = response.header();
  header.set("Location", std::move(location));
  if (get || request.Method == "HEAD") header.set("Content-Type", "text/html; charset=utf-8");
  response.writeHeader(301);
  if (get) response.write("<a href=\"" + htmlEscape(target) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

void Router::handle(std::string pattern, Handler handler) {
  if (pattern.empty()) throw std::logic_error("http: invalid pattern");
  if (!handler) throw std::logic_error("http: nil handler");
  std::unique_lock lock(lock_);
  if (exact_.find(pattern) != exact_.end()) {
    throw std::logic_error("http: multiple registrations for " + pattern);
  }
  // Map nodes never move, so the subtree list may point into the map.
  const auto inserted = exact_.emplace(pattern, Route{pattern, std::move(handler)}).first;
  const Route* route = &inserted->second;
  if (route->Pattern.back() == '/') {
    const auto shorter = std::find_if(subtrees_.begin(), subtrees_.end(), [&](const Route* other) {
      return other->Pattern.size() < route->Pattern.size();
    });
    subtrees_.insert(shorter, route);
  }
  if (route->Pattern.front() != '/') hostPatterns_ = true;
}

const Router::Route* Router::match(std::string_view path) const {
  if (const auto exact = exact_.find(path); exact != exact_.end()) return &exact->second;
  for (const Route* subtree : subtrees_) {
    if (path.substr(0, subtree->Pattern.size()) == subtree->Pattern) return subtree;
  }
  return nullptr;
}

bool Router::shouldRedirect(std::string_view path) const {
  if (path.empty() || path.back() == '/') return false;
  if (exact_.find(path) != exact_.end()) return false;
  std::string withSlash;
  withSlash.reserve(path.size() + 1);
  withSlash.append(path);
  withSlash.push_back('/');
  return exact_.find(withSlash) != exact_.end();
}

void Router::serve(ResponseWriter& response, const Request& request) const {
  if (request.Target == "*") {
    if (request.protoAtLeast(1, 1)) response.header().set("Connection", "close");
    response.writeHeader(400);
    return;
  }

  // CONNECT routes its path as sent; every other method the cleaned path.
  const bool connect = request.Method == "CONNECT";
  const std::string_view path = request.Path;
  std::string cleaned;
  if (!connect && !isCleanRooted(path)) cleaned = cleanRequestPath(path);
  const std::string_view routed = cleaned.empty() ? path : std::string_view(cleaned);

  bool addSlash = false;
  const Route* route = nullptr;
  {
    std::shared_lock lock(lock_);
    addSlash = shouldRedirect(routed);
    if (!addSlash && routed == path) route = match(path);
  }
  if (addSlash) {
    std::string withSlash(routed);
    withSlash.push_back('/');
    redirect(response, request, withSlash);
    return;
  }
  if (routed != path) {
    redirect(response, request, routed);
    return;
  }
  if (route == nullptr) {
    writeError(response, "404 page not found", 404);
    return;
  }
  // Routes are never removed, so the entry outlives the lock.
  route->Serve(response, request);
}

Router& defaultRouter() {
  static Router router;
  return router;
}

}  // namespace tallycard::http
