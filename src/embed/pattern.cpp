#include "embed/pattern.h"

#include <algorithm>
#include <cstdint>

#include "embed/utf8.h"
#include "text/byte_scan.h"

namespace tallycard::embed {

namespace {

constexpr char kSeparator = '/';

// One character of a class item and the position after it.
struct ClassChar {
  bool Ok = false;
  std::int32_t CodePoint = 0;
  std::size_t Next = 0;
};

ClassChar classChar(std::string_view pattern, std::size_t at) {
  if (at >= pattern.size() || pattern[at] == '-' || pattern[at] == ']') return {};
  if (pattern[at] == '\\' && ++at >= pattern.size()) return {};
  const Utf8Unit unit = decodeUtf8(pattern, at);
  if (unit.CodePoint == kInvalidCodePoint || unit.CodePoint == kSeparator) return {};
  at += unit.Width;
  // A class character may not end the pattern: the class would stay open.
  if (at >= pattern.size()) return {};
  return {true, unit.CodePoint, at};
}

struct ClassScan {
  bool Ok = false;
  bool Matched = false;  // `codePoint` is in the class
  std::size_t End = 0;   // just past the closing "]"
};

// Reads the class that opens at pattern[at] == '[' and tells whether
// `codePoint` belongs to it; kInvalidCodePoint belongs to negated classes only.
ClassScan scanClass(std::string_view pattern, std::size_t at, std::int32_t codePoint) {
  ++at;
  const bool negated = at < pattern.size() && pattern[at] == '^';
  if (negated) ++at;
  bool inClass = false;
  for (int items = 0;; ++items) {
    if (at >= pattern.size()) return {};
    if (pattern[at] == ']' && items > 0) return {true, inClass != negated, at + 1};
    const ClassChar low = classChar(pattern, at);
    if (!low.Ok) return {};
    at = low.Next;
    std::int32_t high = low.CodePoint;
    if (pattern[at] == '-') {
      const ClassChar end = classChar(pattern, at + 1);
      if (!end.Ok || end.CodePoint < low.CodePoint) return {};
      high = end.CodePoint;
      at = end.Next;
    }
    if (low.CodePoint <= codePoint && codePoint <= high) inClass = true;
  }
}

// Matching proper, on a pattern already known to be well formed. Only a
// literal "/" matches "/", so the pattern's separators pair up with the
// name's in order; a star that would have to swallow one fails the match,
// and the classic backtrack to the last star is enough.
bool matchWellFormed(std::string_view pattern, std::string_view name) {
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = kNoStar;  // pattern position of the last star
  std::size_t starEnd = 0;       // where the name resumes after that star
  while (p < pattern.size() || n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      const bool more = n < name.size();
      if (c == '*') {
        starAt = p++;
        starEnd = n;
        continue;
      }
      if (c == '?') {
        if (more && name[n] != kSeparator) {
          n += decodeUtf8(name, n).Width;
          ++p;
          continue;
        }
      } else if (c == '[') {
        if (more && name[n] != kSeparator) {
          const Utf8Unit unit = decodeUtf8(name, n);
          const ClassScan scan = scanClass(pattern, p, unit.CodePoint);
          if (scan.Matched) {
            n += unit.Width;
            p = scan.End;
            continue;
          }
        }
      } else if (c == '\\') {
        if (more && name[n] == pattern[p + 1]) {
          p += 2;
          ++n;
          continue;
        }
      } else if (more && name[n] == c) {
        ++p;
        ++n;
        continue;
      }
    }
    if (starAt == kNoStar || starEnd >= name.size() || name[starEnd] == kSeparator) {
      return false;
    }
    p = starAt + 1;
    n = ++starEnd;
  }
  return true;
}

}  // namespace

bool validPattern(std::string_view pattern) {
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] == '\\') {
      if (at + 1 >= pattern.size()) return false;
      at += 2;
    } else if (pattern[at] == '[') {
      const ClassScan scan = scanClass(pattern, at, kInvalidCodePoint);
      if (!scan.Ok) return false;
      at = scan.End;
    } else {
      ++at;
    }
  }
  return true;
}

bool hasMeta(std::string_view pattern) {
  return text::findAnyOf4(pattern, 0, '*', '?', '[', '\\') != pattern.size();
}

bool match(std::string_view pattern, std::string_view name, std::optional<Error>& error) {
  if (!validPattern(pattern)) {
    error = Error{ErrorKind::kSyntax, "", std::string(pattern)};
    return false;
  }
  error.reset();
  return matchWellFormed(pattern, name);
}

std::vector<std::string> patternElements(std::string_view pattern) {
  std::vector<std::string> elements(1);
  for (std::size_t at = 0; at < pattern.size();) {
    const char c = pattern[at];
    if (c == kSeparator || (c == '\\' && at + 1 < pattern.size() && pattern[at + 1] == kSeparator)) {
      elements.emplace_back();
      at += c == kSeparator ? 1 : 2;
    } else if (c == '\\' || c == '[') {
      // Quotes and classes are copied whole: neither holds a separator.
      std::size_t end = pattern.size();
      if (c == '\\') {
        end = std::min(at + 2, pattern.size());
      } else if (const ClassScan scan = scanClass(pattern, at, kInvalidCodePoint); scan.Ok) {
        end = scan.End;
      }
      elements.back().append(pattern.substr(at, end - at));
      at = end;
    } else {
      elements.back().push_back(c);
      ++at;
    }
  }
  return elements;
}

}  // namespace tallycard::embed
