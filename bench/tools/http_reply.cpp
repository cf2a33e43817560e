/*
 * Frames one HTTP response at the front of a byte buffer without copying it. The head is searched
 * for its blank line, the status code and framing headers are read from it, and the body's end
 * then follows from the code, the chunk sizes or the declared length. Nothing is kept between
 * calls, so a caller with an incomplete response appends bytes and passes the buffer again from
 * the response's first byte.
 */
#include "http_reply.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace tallycard::bench {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast matters because std::tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Scans a chunked body that starts at `input[offset]`; returns the offset just
// past its last CRLF, 0 while it is incomplete, or npos when it is malformed.
std::size_t chunkedEnd(std::string_view input, std::size_t offset) {
  while (true) {
    const std::size_t lineEnd = input.find("\r\n", offset);
    // 0 can stand for incomplete because a body offset always lies past the head.
    if (lineEnd == std::string_view::npos) return 0;
    std::string_view sizeText = input.substr(offset, lineEnd - offset);
    // A chunk extension after the semicolon is ignored, so "1a;x=y" is read as size 26.
    if (const std::size_t semi = sizeText.find(';'); semi != std::string_view::npos) {
      sizeText = sizeText.substr(0, semi);
    }
    sizeText = trim(sizeText);
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    // The end check refuses partly numeric text: "0x10" stops at the x. A size beyond 64 bits
    // fails through ec.
    if (ec != std::errc() || end != sizeText.data() + sizeText.size() || sizeText.empty()) {
      return std::string_view::npos;
    }
    offset = lineEnd + 2;
    if (size == 0) {
      // Trailer fields, then the empty line.
      while (true) {
        const std::size_t trailerEnd = input.find("\r\n", offset);
        if (trailerEnd == std::string_view::npos) return 0;
        const bool empty = trailerEnd == offset;
        offset = trailerEnd + 2;
        if (empty) return offset;
      }
    }
    if (input.size() < offset + size + 2) return 0;
    if (input.substr(offset + size, 2) != "\r\n") return std::string_view::npos;
    // For "5\r\nhello\r\n0\r\n\r\n" at offset 0, the data starts at 3, the next size line at 10,
    // and the result is 15.
    offset += size + 2;
  }
}

}  // namespace

ReplyScan scanReply(std::string_view input) {
  const std::size_t headEnd = input.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    // A head that never ends is a server fault, not a slow answer.
    return {input.size() > 65536 ? ReplyStatus::kMalformed : ReplyStatus::kIncomplete};
  }
  // Keeping the last line's CRLF lets each search in the header loop succeed, even with no
  // headers.
  const std::string_view head = input.substr(0, headEnd + 2);
  // 12 is the length of "HTTP/1.1 200".
  if (head.size() < 12 || head.substr(0, 5) != "HTTP/") return {ReplyStatus::kMalformed};
  const std::size_t codeAt = head.find(' ');
  int code = 0;
  if (codeAt == std::string_view::npos ||
      std::from_chars(head.data() + codeAt + 1, head.data() + codeAt + 4, code).ec != std::errc()) {
    return {ReplyStatus::kMalformed};
  }

  bool chunked = false;
  bool haveLength = false;
  std::uint64_t length = 0;
  std::size_t lineStart = head.find("\r\n") + 2;
  while (lineStart < head.size()) {
    const std::size_t lineEnd = head.find("\r\n", lineStart);
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {ReplyStatus::kMalformed};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equalsIgnoreCase(name, "content-length")) {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || end != value.data() + value.size()) return {ReplyStatus::kMalformed};
      haveLength = true;
    } else if (equalsIgnoreCase(name, "transfer-encoding") && equalsIgnoreCase(value, "chunked")) {
      chunked = true;
    }
  }

  const std::size_t bodyStart = headEnd + 4;
  // 1xx, 204 and 304 carry no body whatever their headers say.
  if (code < 200 || code == 204 || code == 304) return {ReplyStatus::kComplete, bodyStart, code};
  // Chunked coding is tested first, so it overrides any Content-Length.
  if (chunked) {
    const std::size_t end = chunkedEnd(input, bodyStart);
    if (end == std::string_view::npos) return {ReplyStatus::kMalformed};
    if (end == 0) return {ReplyStatus::kIncomplete};
    return {ReplyStatus::kComplete, end, code};
  }
  if (!haveLength) return {ReplyStatus::kMalformed};
  // Subtracting cannot wrap, since the blank line was found within input, while adding a huge
  // length to bodyStart could.
  if (input.size() - bodyStart < length) return {ReplyStatus::kIncomplete};
  return {ReplyStatus::kComplete, bodyStart + static_cast<std::size_t>(length), code};
}

}  // namespace tallycard::bench
