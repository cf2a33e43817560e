/*
 * Normalizes slash-separated paths as text alone, and escapes strings for URLs and HTML.
 * cleanPathIn() asks isCleanRooted() first and builds a new string through cleanPath() only when
 * the path would change. cleanPath() makes one forward pass, using its output as a stack of
 * elements from which ".." pops the last. The two escapers stand apart from cleaning and map each
 * input byte on its own.
 */
#include "http/path.h"

#include "text/ascii.h"

namespace tallycard::http {

// One pass over the bytes, no search per element: paths are short, and
// every request asks.
bool isCleanRooted(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  const auto cleanElement = [](std::string_view element) {
    return !element.empty() && element != "." && element != "..";
  };
  std::size_t start = 1;  // of the element being read
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    if (!cleanElement(path.substr(start, i - start))) return false;
    start = i + 1;
  }
  return start == path.size() || cleanElement(path.substr(start));
}

std::string_view cleanPathIn(std::string_view path, std::string& room) {
  // isCleanRooted() also accepts "/a/", which cleaning shortens to "/a", so a final slash is ruled
  // out here unless it is the root itself.
  if (isCleanRooted(path) && (path.size() == 1 || path.back() != '/')) return path;
  room = cleanPath(path);
  return room;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Length of the part of `out` that ".." may not remove: the root slash,
  // or leading ".." elements of a relative path.
  std::size_t dotdot = out.size();
  std::size_t i = 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
    } else if (path[i] == '.' && (i + 1 == n || path[i + 1] == '/')) {
      ++i;
    } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || path[i + 2] == '/')) {
      i += 2;
      if (out.size() > dotdot) {
        // Cuts the last element with the slash before it: "/a/b" becomes "/a". The floor at dotdot
        // keeps the root, so "/a" becomes "/".
        std::size_t cut = out.size() - 1;
        while (cut > dotdot && out[cut] != '/') --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // A kept ".." must survive the next one: after "../.." the floor stands at 5.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (i < n && path[i] != '/') out.push_back(path[i++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

// "%" is not in the set, so text already escaped is escaped again: "%20" becomes "%2520".
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+':
    case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : path) {
    if (keptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(text::kUpperHexDigits[c >> 4]);
      out.push_back(text::kUpperHexDigits[c & 15]);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tallycard::http
