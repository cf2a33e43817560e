#include "http/router.h"

#include "http/field_names.h"
#include "http/path.h"
#include "text/ascii.h"
#include "text/sorted_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <stdexcept>

namespace tallycard::http {

namespace {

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
  header.set(field::kLocation, std::move(location));
  if (get || request.Method == "HEAD") header.set(field::kContentType, "text/html; charset=utf-8");
  response.writeHeader(301);
  if (get) response.write("<a href=\"" + htmlEscape(target) + "\">Moved Permanently</a>.\n\n");
}

// The order of the pattern table: by length, then by bytes.
int comparePatterns(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
}

}  // namespace

const Router::Route* Router::find(std::string_view pattern) const {
  const Route* const* found = text::findSorted(
      std::span<const Route* const>(byPattern_),
      [pattern](const Route* route) { return comparePatterns(route->Pattern, pattern); });
  return found ? *found : nullptr;
}

void Router::handle(std::string pattern, Handler handler) {
  if (pattern.empty()) throw std::logic_error("http: invalid pattern");
  if (!handler) throw std::logic_error("http: nil handler");
  std::unique_lock lock(lock_);
  if (find(pattern) != nullptr) {
    throw std::logic_error("http: multiple registrations for " + pattern);
  }
  const Route* route = &routes_.emplace_back(Route{pattern, std::move(handler)});
  byPattern_.insert(std::upper_bound(byPattern_.begin(), byPattern_.end(), route,
                                     [](const Route* a, const Route* b) {
                                       return comparePatterns(a->Pattern, b->Pattern) < 0;
                                     }),
                    route);
  if (route->Pattern.back() == '/') {
    const auto shorter = std::find_if(subtrees_.begin(), subtrees_.end(), [&](const Route* other) {
      return other->Pattern.size() < route->Pattern.size();
    });
    subtrees_.insert(shorter, route);
  }
}

// One search of the exact table answers both questions for the usual
// request, a path registered as it is; only a path that is not looks for
// itself with a "/" after it, and then for a subtree.
const Router::Route* Router::match(std::string_view path, bool& addSlash) const {
  addSlash = false;
  if (const Route* exact = find(path)) return exact;
  if (!path.empty() && path.back() != '/') {
    // On the stack for any path of a usual length: no allocation per request.
    std::array<char, 256> buffer;
    std::string longer;
    std::string_view withSlash;
    if (path.size() < buffer.size()) {
      std::memcpy(buffer.data(), path.data(), path.size());
      buffer[path.size()] = '/';
      withSlash = std::string_view(buffer.data(), path.size() + 1);
    } else {
      longer.reserve(path.size() + 1);
      longer.append(path);
      longer.push_back('/');
      withSlash = longer;
    }
    if (find(withSlash) != nullptr) {
      addSlash = true;
      return nullptr;
    }
  }
  for (const Route* subtree : subtrees_) {
    if (path.substr(0, subtree->Pattern.size()) == subtree->Pattern) return subtree;
  }
  return nullptr;
}

void Router::serve(ResponseWriter& response, const Request& request) const {
  if (request.Target == "*") {
    if (request.protoAtLeast(1, 1)) response.header().set(field::kConnection, "close");
    response.writeHeader(400);
    return;
  }

  const std::string_view path = request.Path;
  // CONNECT routes its path as sent; every other method the cleaned path.
  const bool connect = request.Method == "CONNECT";
  std::string cleaned;
  if (!connect && !isCleanRooted(path)) cleaned = cleanRequestPath(path);
  const std::string_view routed = cleaned.empty() ? path : std::string_view(cleaned);

  bool addSlash = false;
  const Route* route = nullptr;
  {
    std::shared_lock lock(lock_);
    route = match(routed, addSlash);
  }
  if (addSlash) {
    std::string withSlash(routed);
    withSlash.push_back('/');
    redirect(response, request, withSlash);
    return;
  }
  // Cleaning may leave a path as it was: only a change is redirected.
  if (!cleaned.empty() && routed != path) {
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
