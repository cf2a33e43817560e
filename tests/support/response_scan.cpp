/*
 * Finds the end of an HTTP response in a growing buffer, keeping no state between calls.
 * scanResponse() checks the status line, walks the fields for the framing, then decides whether
 * the body is all there. chunkedEnd() serves twice: without a target to find the end, and from
 * bodyOf() to collect the data. bodyOf() must therefore get the same bytes the scan saw from the
 * start, while fieldOf() searches the head on its own.
 */
#include "response_scan.h"

#include <charconv>
#include <cstdint>

namespace tallycard::testing {
namespace {

// 0 can't be a real end, since a chunked body starts after the head.
constexpr std::size_t kNotYet = 0;
constexpr std::size_t kBroken = std::string_view::npos;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value, int base) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The number must fill the whole text: "12a" fails, as does a value too large for the type.
  return error == std::errc() && end == text.data() + text.size();
}

// The end of the chunked body that starts at `offset`, just past its last
// CRLF; kNotYet while it is incomplete, kBroken when it is malformed. The
// data goes to `body` when it is given.
std::size_t chunkedEnd(std::string_view input, std::size_t offset, std::string* body) {
  while (true) {
    const std::size_t lineEnd = input.find("\r\n", offset);
    if (lineEnd == std::string_view::npos) return kNotYet;
    std::string_view sizeText = input.substr(offset, lineEnd - offset);
    // Chunk extensions are ignored: "1A;x=y" gives size 26.
    if (const std::size_t semi = sizeText.find(';'); semi != std::string_view::npos) {
      sizeText = sizeText.substr(0, semi);
    }
    std::uint64_t size = 0;
    if (!parseNumber(trim(sizeText), size, 16)) return kBroken;
    offset = lineEnd + 2;
    if (size == 0) {
      // Trailer lines, then the empty line.
      while (true) {
        const std::size_t trailerEnd = input.find("\r\n", offset);
        if (trailerEnd == std::string_view::npos) return kNotYet;
        // A CRLF right at the offset is the empty line, so "0\r\n\r\n" ends on the first pass.
        const bool empty = trailerEnd == offset;
        offset = trailerEnd + 2;
        if (empty) return offset;
      }
    }
    // Subtracting from what is held keeps a huge size from wrapping around. For a 5-byte chunk
    // with 6 bytes held, 1 is left, less than its CRLF, so more is needed.
    if (size > input.size() - offset || input.size() - offset - size < 2) return kNotYet;
    if (input.substr(offset + size, 2) != "\r\n") return kBroken;
    // Data is appended only once the chunk's closing CRLF has been checked.
    if (body) body->append(input.substr(offset, size));
    offset += size + 2;
  }
}

}  // namespace

std::string_view fieldOf(std::string_view input, std::string_view name) {
  const std::size_t headEnd = input.find("\r\n\r\n");
  const std::string_view head = headEnd == std::string_view::npos ? input : input.substr(0, headEnd);
  std::size_t lineStart = head.find("\r\n");
  if (lineStart == std::string_view::npos) return {};
  for (lineStart += 2; lineStart < head.size();) {
    std::size_t lineEnd = head.find("\r\n", lineStart);
    // The head was cut before its final CRLF, so the last field runs to the end.
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    const std::size_t colon = line.find(':');
    // The first matching field wins when a name is repeated.
    if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
      return trim(line.substr(colon + 1));
    }
  }
  return {};
}

ResponseScan scanResponse(std::string_view input, bool head) {
  ResponseScan scan;
  // By default one more byte is worth a new scan; only a known body length raises this.
  scan.Wanted = input.size() + 1;
  const std::size_t headEnd = input.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return scan;
  // Keeps the CRLF of the last line, so the searches for line ends in the field loop always
  // succeed.
  const std::string_view headText = input.substr(0, headEnd + 2);
  const std::size_t blank = headText.find(' ');
  // Takes the three characters after the first blank: "HTTP/1.1 200 OK" gives 200.
  if (headText.substr(0, 5) != "HTTP/" || blank == std::string_view::npos ||
      !parseNumber(headText.substr(blank + 1, 3), scan.Code, 10)) {
    scan.Status = ScanStatus::kMalformed;
    return scan;
  }
  scan.HeadLength = headEnd + 4;

  bool chunked = false;
  bool haveLength = false;
  std::uint64_t length = 0;
  for (std::size_t lineStart = headText.find("\r\n") + 2; lineStart < headText.size();) {
    const std::size_t lineEnd = headText.find("\r\n", lineStart);
    const std::string_view line = headText.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      scan.Status = ScanStatus::kMalformed;
      return scan;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      if (!parseNumber(value, length, 10)) {
        scan.Status = ScanStatus::kMalformed;
        return scan;
      }
      haveLength = true;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding") && equalsIgnoringCase(value, "chunked")) {
      chunked = true;
    }
  }

  const std::size_t bodyStart = scan.HeadLength;
  // Decided before the framing, so a Content-Length in the answer to a HEAD request doesn't make
  // the caller wait for a body.
  if (head || scan.Code < 200 || scan.Code == 204 || scan.Code == 304) {
    scan.Status = ScanStatus::kComplete;
    scan.Consumed = bodyStart;
    return scan;
  }
  // Each scan walks the chunks again from the first; while they are incomplete, Wanted stays at
  // one byte more.
  if (chunked) {
    scan.Body = ScannedBody::kChunked;
    const std::size_t end = chunkedEnd(input, bodyStart, nullptr);
    if (end == kBroken) {
      scan.Status = ScanStatus::kMalformed;
    } else if (end != kNotYet) {
      scan.Status = ScanStatus::kComplete;
      scan.Consumed = end;
    }
    return scan;
  }
  if (!haveLength) {
    scan.Body = ScannedBody::kToClose;
    return scan;
  }
  scan.Body = ScannedBody::kLength;
  // With a 40-byte head and length 5, 45 bytes or more complete it with Consumed 45; 42 bytes
  // leave Wanted at 45.
  if (input.size() - bodyStart >= length) {
    scan.Status = ScanStatus::kComplete;
    scan.Consumed = bodyStart + static_cast<std::size_t>(length);
  } else {
    scan.Wanted = bodyStart + static_cast<std::size_t>(length);
  }
  return scan;
}

std::string bodyOf(std::string_view input, const ResponseScan& scan) {
  switch (scan.Body) {
    case ScannedBody::kNone:
      return {};
    case ScannedBody::kLength:
      // Relies on Consumed, which is set only by a complete scan; bytes of a following response
      // are left out.
      return std::string(input.substr(scan.HeadLength, scan.Consumed - scan.HeadLength));
    case ScannedBody::kChunked: {
      std::string body;
      chunkedEnd(input, scan.HeadLength, &body);
      return body;
    }
    case ScannedBody::kToClose:
      return std::string(input.substr(scan.HeadLength));
  }
  return {};
}

}  // namespace tallycard::testing
