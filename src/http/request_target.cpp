#include "http/request_target.h"

#include "http/byte_classes.h"
#include "text/ascii.h"
#include "text/byte_scan.h"

#include <string>

namespace tallycard::http {

namespace {

// Whether every byte of `target`, which lies inside `input`, is one of
// kPlainPathBytes. False also when the look would pass the end of
// `input`, for the general pass to tell.
bool isPlainPath(std::string_view target, std::string_view input) {
  const char* const bytes = target.data();
  const std::size_t size = target.size();
  if (size >= 16) {
    std::size_t i = 0;
    for (; i + 16 < size; i += 16) {
      if (text::scans::outsideRanges(bytes + i, kPlainPathBytes) != 0) return false;
    }
    // The last sixteen, some perhaps looked at already.
    return text::scans::outsideRanges(bytes + size - 16, kPlainPathBytes) == 0;
  }
  if (static_cast<std::size_t>(input.data() + input.size() - bytes) < 16) return false;
  return (text::scans::outsideRanges(bytes, kPlainPathBytes) & ((1u << size) - 1)) == 0;
}

// Decodes the percent-escapes of a raw path into `path` and tells whether
// the raw path is the plain encoding of the result (so RawPath stays unset).
bool decodePath(std::string_view raw, std::string& path, bool& plain) {
  plain = true;
  if (raw.find('%') == std::string_view::npos) {
    for (char c : raw) {
      if (!hasClass(c, kPathKept | kSelfSpelled)) {
        plain = false;
        break;
      }
    }
    path.assign(raw);
    return true;
  }
  path.clear();
  path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '%') {
      if (!hasClass(c, kPathKept | kSelfSpelled)) plain = false;
      path.push_back(c);
      continue;
    }
    if (i + 2 >= raw.size() || !hasClass(raw[i + 1], kHexByte) || !hasClass(raw[i + 2], kHexByte)) {
      return false;
    }
    const char decoded = static_cast<char>(text::hexValue(raw[i + 1]) << 4 | text::hexValue(raw[i + 2]));
    // The plain encoding spells kept bytes literally and escapes the rest
    // with upper-case digits.
    if (hasClass(decoded, kPathKept) || (raw[i + 1] >= 'a') || (raw[i + 2] >= 'a')) plain = false;
    path.push_back(decoded);
    i += 2;
  }
  return true;
}

}  // namespace

// Read in one pass where the general rules take one per question.
bool splitPlainTarget(std::string_view target, std::string_view input, Request& request) {
  if (target.empty() || target.front() != '/') return false;
  const char* bytes = target.data();
  const std::size_t size = target.size();
  // Most targets are a path alone, which one pass without a branch per
  // byte tells; a query or an escape ends the path early.
  const ByteClasses classes =
      isPlainPath(target, input) ? ByteClasses{kPlainPath, 0} : classesOf(target);
  std::uint8_t seen = classes.All & kPlainPath;
  std::size_t end = size;
  if (classes.Any & kEndsPlainPath) {
    seen = kPlainPath;
    for (end = 0; end < size; ++end) {
      const std::uint8_t bits = kByteClass[static_cast<unsigned char>(bytes[end])];
      if (bits & kEndsPlainPath) break;
      seen &= bits;
    }
  }
  if (end < size) {
    if (bytes[end] != '?') return false;
    for (std::size_t i = end + 1; i < size; ++i) {
      const char c = bytes[i];
      if (c == '#' || hasClass(c, kForbiddenValue) || c == '\t') return false;
    }
    request.RawQuery = target.substr(end + 1);
  }
  request.Target = target;
  const std::string_view path = target.substr(0, end);
  request.Path.assign(path);
  if (seen == 0) request.RawPath = path;
  return true;
}

bool splitTargetGeneral(std::string_view method, std::string_view target, Request& request) {
  if (target.empty()) return false;
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  request.Target = target;
  if (target == "*") return true;

  std::string_view rest = target;
  // Clients do not send fragments; one that does gets it dropped, as a URL
  // parser would.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    request.RawQuery = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  std::string_view rawPath = rest;
  if (target.front() != '/') {
    // Authority form (CONNECT only) or absolute form: scheme "://"
    // authority, then the path, which may be empty.
    if (method != "CONNECT") {
      const auto isSchemeByte = [](char c) {
        return text::isAlnum(c) || c == '+' || c == '-' || c == '.';
      };
      const char first = rest.empty() ? '\0' : text::toLower(rest.front());
      if (!text::isLower(first)) return false;
      std::size_t i = 1;
      while (i < rest.size() && isSchemeByte(rest[i])) ++i;
      if (rest.substr(i, 3) != "://") return false;
      rest.remove_prefix(i + 3);
    }
    const std::size_t slash = rest.find('/');
    if (!allOfClass(rest.substr(0, slash), kHostByte)) return false;
    rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  bool plain = true;
  if (!decodePath(rawPath, request.Path, plain)) return false;
  if (!plain) request.RawPath = rawPath;
  return true;
}

}  // namespace tallycard::http
