#include "http/request_parser.h"

#include "http/byte_classes.h"
#include "http/content_length.h"
#include "http/request_target.h"
#include "text/ascii.h"
#include "text/byte_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tallycard::http {

namespace {

using text::equalsLowerCase;

// Whether four bytes spell "host" in any case: setting the case bit maps
// only a letter's two cases onto the lower one.
bool isHostName(const char* name) {
  return (text::loadQuad(name) | 0x20202020u) == text::loadQuad("host");
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// Calls `visit` with each trimmed element of a comma-separated list; stops
// early when it returns false.
template <typename Visit>
void forEachListElement(std::string_view list, Visit visit) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (!visit(trimBlanks(list.substr(0, comma)))) return;
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

bool listHasToken(std::string_view list, std::string_view lowerToken) {
  bool found = false;
  forEachListElement(list, [&](std::string_view element) {
    found = equalsLowerCase(element, lowerToken);
    return !found;
  });
  return found;
}

// The first byte of [from, end) that a header value may not hold: a
// control byte other than tab, or DEL; `end` when there is none. Eight
// bytes at a time; a tab, which a value may hold, is stepped over.
std::size_t findForbiddenValueByte(const char* bytes, std::size_t from, std::size_t end) {
  std::size_t i = from;
  while (i + 8 <= end) {
    const std::uint64_t flags = text::lowBytesOrDelete(text::loadWord(bytes + i), 0x20);
    if (flags == 0) {
      i += 8;
      continue;
    }
    const std::size_t at = i + text::lowestFlagged(flags);
    if (bytes[at] != '\t') return at;
    i = at + 1;
  }
  for (; i < end; ++i) {
    if (hasClass(bytes[i], kForbiddenValue)) return i;
  }
  return end;
}

// Hands out the lines of the head. Only lines that end within kHeaderLimit
// bytes of the start count, so the limit holds however the bytes arrive.
class LineReader {
 public:
  explicit LineReader(std::string_view input)
      : input_(input), end_(std::min(input.size(), kHeaderLimit)) {}

  // kComplete with `line` set (without its CRLF or LF), kIncomplete, or
  // kTooLarge once the limit has passed without a line end.
  ParseStatus next(std::string_view& line) {
    const char* start = input_.data() + pos_;
    const void* lf = pos_ < end_ ? std::memchr(start, '\n', end_ - pos_) : nullptr;
    if (lf == nullptr) {
      return input_.size() >= kHeaderLimit ? ParseStatus::kTooLarge : ParseStatus::kIncomplete;
    }
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
    pos_ += length + 1;
    if (length > 0 && start[length - 1] == '\r') --length;
    line = std::string_view(start, length);
    return ParseStatus::kComplete;
  }

  // The usual lines, read while they are looked at rather than found
  // first and looked at after. Each reads its line only when next() would
  // hand out the same line and the rules below would take it as it
  // stands; false reads nothing and leaves the line to next().

  // A request line of a token method, a target without blanks or control
  // bytes, and "HTTP/1.1" or "HTTP/1.0", whose minor version it sets.
  bool nextUsualRequestLine(std::string_view& method, std::string_view& target, int& minor) {
    const char* const start = input_.data() + pos_;
    const char* const end = input_.data() + end_;
    const char* at = start;
    // Most requests are GETs: one compare reads the method and its blank.
    if (end - start >= 4 && text::loadQuad(start) == text::loadQuad("GET ")) {
      at = start + 3;
    } else {
      while (at != end && hasClass(*at, kTokenByte)) ++at;
      if (at == start || at == end || *at != ' ') return false;
    }
    const char* const targetStart = at + 1;
    const char* const targetEnd = text::findBelowOrDelete(targetStart, end, 0x21);
    // The blank, the version and at least one byte of the line end.
    if (end - targetEnd < 10 || *targetEnd != ' ') return false;
    const std::uint64_t word = text::loadWord(targetEnd + 1);
    int versionMinor = 1;
    if (word != text::loadWord("HTTP/1.1")) {
      if (word != text::loadWord("HTTP/1.0")) return false;
      versionMinor = 0;
    }
    const char* const next = afterLineEnd(targetEnd + 9, end);
    if (next == nullptr) return false;
    method = std::string_view(start, static_cast<std::size_t>(at - start));
    target = std::string_view(targetStart, static_cast<std::size_t>(targetEnd - targetStart));
    minor = versionMinor;
    pos_ = static_cast<std::size_t>(next - input_.data());
    return true;
  }

  // A Host line, its name in any case, whose value after a blank is of
  // kPlainHostBytes up to the line end: a value valid as a host, found so
  // while it is read. `value` comes trimmed.
  bool nextPlainHostField(std::string_view& name, std::string_view& value) {
    const char* const bytes = input_.data();
    const char* const start = bytes + pos_;
    const char* const end = bytes + end_;
    if (end - start < 6 || !isHostName(start) || start[4] != ':') return false;
    const char* const valueStart = start + 5 + (start[5] == ' ');
    const char* at = valueStart;
    // Near the end of the input, which the look would pass, the line is
    // left to the general reader.
    while (true) {
      if (end - at < 16) return false;
      if (const unsigned outside = text::scans::outsideRanges(at, kPlainHostBytes)) {
        at += std::countr_zero(outside);
        break;
      }
      at += 16;
    }
    const char* const next = afterLineEnd(at, end);
    if (next == nullptr) return false;
    name = std::string_view(start, 4);
    value = std::string_view(valueStart, static_cast<std::size_t>(at - valueStart));
    pos_ = static_cast<std::size_t>(next - bytes);
    return true;
  }

  // A header line of a token name, its colon, and a value free of bytes a
  // value may not hold; `value` comes untrimmed.
  bool nextUsualField(std::string_view& name, std::string_view& value) {
    const char* const bytes = input_.data();
    const char* const start = bytes + pos_;
    const char* const end = bytes + end_;
    const char* at = start;
    while (at != end && hasClass(*at, kTokenByte)) ++at;
    if (at == start || at == end || *at != ':') return false;
    const std::size_t valueStart = static_cast<std::size_t>(at + 1 - bytes);
    const std::size_t valueEnd = findForbiddenValueByte(bytes, valueStart, end_);
    const char* const next = afterLineEnd(bytes + valueEnd, end);
    if (next == nullptr) return false;
    name = std::string_view(start, static_cast<std::size_t>(at - start));
    value = std::string_view(bytes + valueStart, valueEnd - valueStart);
    pos_ = static_cast<std::size_t>(next - bytes);
    return true;
  }

  // Whether the next line is empty, the one that ends the head; reads it
  // when it is.
  bool nextIsEmpty() {
    const char* const next = afterLineEnd(input_.data() + pos_, input_.data() + end_);
    if (next == nullptr) return false;
    pos_ = static_cast<std::size_t>(next - input_.data());
    return true;
  }

  std::size_t position() const { return pos_; }

 private:
  // Where the line after a CRLF or LF at `at` starts; null when none
  // is there before `end`.
  static const char* afterLineEnd(const char* at, const char* end) {
    // CRLF first, both bytes in one compare: it is what clients send.
    if (end - at >= 2 && std::memcmp(at, "\r\n", 2) == 0) return at + 2;
    if (at != end && *at == '\n') return at + 1;
    return nullptr;
  }

  std::string_view input_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

// `fast`: the two versions clients send are told by one comparison each.
bool parseVersion(std::string_view version, int& major, int& minor, bool fast) {
  if (version.size() != 8) return false;
  if (fast) {
    const std::uint64_t word = text::loadWord(version.data());
    if (word == text::loadWord("HTTP/1.1")) {
      major = 1;
      minor = 1;
      return true;
    }
    if (word == text::loadWord("HTTP/1.0")) {
      major = 1;
      minor = 0;
      return true;
    }
  }
  if (version.substr(0, 5) != "HTTP/" || version[6] != '.') return false;
  const char majorDigit = version[5];
  const char minorDigit = version[7];
  if (majorDigit < '0' || majorDigit > '9' || minorDigit < '0' || minorDigit > '9') return false;
  major = majorDigit - '0';
  minor = minorDigit - '0';
  return true;
}

// How reading a head ended; anything but kComplete leaves the result
// empty but for these two.
struct HeadEnd {
  ParseStatus Status;
  RefusalCause Cause;
};

constexpr HeadEnd kHeadComplete = {ParseStatus::kComplete, RefusalCause::kNone};

// kIncomplete, or the refusal of a head that has grown too large.
HeadEnd unfinished(ParseStatus status) {
  const bool tooLarge = status == ParseStatus::kTooLarge;
  return {status, tooLarge ? RefusalCause::kHeadTooLarge : RefusalCause::kNone};
}

HeadEnd failure(RefusalCause cause) { return {statusOf(cause), cause}; }

// Splits a request line that nextUsualRequestLine() did not take, by the
// general rules: skips the empty lines before it, then three parts split
// by single blanks, the first of token bytes. `fast`: a token method and
// its blank are found in one pass.
HeadEnd splitRequestLine(LineReader& reader, std::string_view& method, std::string_view& target,
                         std::string_view& version, bool fast) {
  std::string_view line;
  // Empty lines before the request line are skipped.
  do {
    if (const ParseStatus status = reader.next(line); status != ParseStatus::kComplete) {
      return unfinished(status);
    }
  } while (line.empty());

  // A method of token bytes ends at the first blank: one pass finds both.
  std::size_t firstBlank = 0;
  while (fast && firstBlank < line.size() && hasClass(line[firstBlank], kTokenByte)) ++firstBlank;
  const bool tokenMethod = firstBlank > 0 && firstBlank < line.size() && line[firstBlank] == ' ';
  if (!tokenMethod) firstBlank = line.find(' ');
  if (firstBlank == std::string_view::npos) return failure(RefusalCause::kMalformedRequestLine);
  const std::size_t secondBlank = line.find(' ', firstBlank + 1);
  if (secondBlank == std::string_view::npos) return failure(RefusalCause::kMalformedRequestLine);
  method = line.substr(0, firstBlank);
  target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  version = line.substr(secondBlank + 1);
  if (!tokenMethod && (method.empty() || !allOfClass(method, kTokenByte))) {
    return failure(RefusalCause::kBadMethod);
  }
  return kHeadComplete;
}

// What the header lines tell about framing and the connection.
struct HeadFacts {
  int HostCount = 0;
  std::string_view Host;
  bool HostValid = false;  // found valid while it was read; else checked at the end
  int TransferEncodingCount = 0;
  std::string_view TransferEncoding;
  bool HasContentLength = false;
  bool ContentLengthsDiffer = false;
  std::string_view ContentLength;  // the first element
  bool ConnectionClose = false;
  bool ConnectionKeepAlive = false;
  bool Expect100 = false;
};

// The fields other than Host that noteField() looks at.
void noteRareField(const HeaderField& field, HeadFacts& facts) {
  const std::string_view name = field.Name;
  switch (name.size()) {
    case 6:
      if (equalsLowerCase(name, "expect") && listHasToken(field.Value, "100-continue")) {
        facts.Expect100 = true;
      }
      return;
    case 10:
      if (equalsLowerCase(name, "connection")) {
        forEachListElement(field.Value, [&](std::string_view token) {
          if (equalsLowerCase(token, "close")) facts.ConnectionClose = true;
          if (equalsLowerCase(token, "keep-alive")) facts.ConnectionKeepAlive = true;
          return true;
        });
      }
      return;
    case 14:
      if (equalsLowerCase(name, "content-length")) {
        forEachListElement(field.Value, [&](std::string_view element) {
          if (!facts.HasContentLength) {
            facts.HasContentLength = true;
            facts.ContentLength = element;
          } else if (element != facts.ContentLength) {
            facts.ContentLengthsDiffer = true;
          }
          return true;
        });
      }
      return;
    case 17:
      if (equalsLowerCase(name, "transfer-encoding")) {
        if (facts.TransferEncodingCount++ == 0) facts.TransferEncoding = field.Value;
      }
      return;
    default:
      return;
  }
}

// `knownValid`: the value was found valid as a host while it was read.
void noteHost(std::string_view value, bool knownValid, HeadFacts& facts) {
  if (facts.HostCount++ == 0) {
    facts.Host = value;
    facts.HostValid = knownValid;
  }
}

void noteField(const HeaderField& field, HeadFacts& facts) {
  if (field.Name.size() != 4) {
    noteRareField(field, facts);
  } else if (isHostName(field.Name.data())) {
    noteHost(field.Value, false, facts);
  }
}

// A result as a new one has it. Copied over a used one it empties the
// header list and the path but keeps their room: an empty string or list
// copied over another allocates nothing and frees nothing.
const ParseResult kFreshResult;

void startAfresh(ParseResult& result) { result = kFreshResult; }

// Fills `result`, whose header list and path are empty and which is in
// its start state otherwise, from the head at the start of `input`; with
// `fast`, the usual lines and targets are read the short way.
HeadEnd readHead(std::string_view input, ParseResult& result, bool fast) {
  LineReader reader(input);
  Request& request = result.Parsed;
  std::string_view method;
  std::string_view target;
  // The HTTP/2 connection preface reads as a request for "*"; the router
  // answers it with 400 and the connection closes.
  bool preface = false;
  if (!fast || !reader.nextUsualRequestLine(method, target, request.ProtoMinor)) {
    std::string_view version;
    const HeadEnd split = splitRequestLine(reader, method, target, version, fast);
    if (split.Status != ParseStatus::kComplete) return split;
    if (!parseVersion(version, request.ProtoMajor, request.ProtoMinor, fast)) {
      return failure(RefusalCause::kBadVersion);
    }
    preface = target == "*" && method == "PRI" && version == "HTTP/2.0";
  }
  request.Method = method;
  if (!splitTarget(method, target, input, request, fast)) {
    return failure(RefusalCause::kBadTarget);
  }

  std::vector<HeaderField>& headers = request.Headers;
  headers.reserve(16);
  HeadFacts facts;
  while (true) {
    std::string_view name;
    std::string_view value;
    if (reader.nextIsEmpty()) break;
    if (fast && reader.nextPlainHostField(name, value)) {
      headers.push_back(HeaderField{name, value});
      noteHost(value, true, facts);
      continue;
    }
    if (fast && reader.nextUsualField(name, value)) {
      headers.push_back(HeaderField{name, trimBlanks(value)});
      noteField(headers.back(), facts);
      continue;
    }
    std::string_view line;
    if (const ParseStatus status = reader.next(line); status != ParseStatus::kComplete) {
      return unfinished(status);
    }
    if (line.front() == ' ' || line.front() == '\t') return failure(RefusalCause::kFoldedHeaderLine);
    // The name's bytes up to the colon, which ends a valid name; where
    // something else ends it, which fault it is depends on whether the
    // line has a colon at all.
    std::size_t nameLength = 0;
    while (nameLength < line.size() && hasClass(line[nameLength], kTokenByte)) ++nameLength;
    if (nameLength == line.size() || line[nameLength] != ':' || nameLength == 0) {
      if (std::memchr(line.data(), ':', line.size()) == nullptr) {
        return failure(RefusalCause::kHeaderLineWithoutColon);
      }
      return failure(RefusalCause::kInvalidHeaderName);
    }
    name = line.substr(0, nameLength);
    value = trimBlanks(line.substr(nameLength + 1));
    if (findForbiddenValueByte(value.data(), 0, value.size()) != value.size()) {
      return failure(RefusalCause::kInvalidHeaderValue);
    }
    headers.push_back(HeaderField{name, value});
    noteField(headers.back(), facts);
  }
  result.Consumed = reader.position();

  if (facts.HostCount > 1) return failure(RefusalCause::kTwoHostHeaders);

  const bool http10 = request.ProtoMajor == 1 && request.ProtoMinor == 0;
  if (facts.TransferEncodingCount > 0) {
    if (http10) return failure(RefusalCause::kTransferEncodingOnHttp10);
    if (facts.TransferEncodingCount > 1) return failure(RefusalCause::kTwoTransferEncodings);
    if (!equalsLowerCase(facts.TransferEncoding, "chunked")) {
      return failure(RefusalCause::kUnsupportedTransferEncoding);
    }
    result.Body.Kind = BodyKind::kChunked;
    // A length beside chunked framing is ignored, but the peer that sent
    // both may be smuggling: do not reuse the connection.
    if (facts.HasContentLength) result.CloseAfter = true;
  } else if (facts.HasContentLength) {
    if (facts.ContentLengthsDiffer) return failure(RefusalCause::kConflictingContentLengths);
    const std::int64_t length = parseContentLength(facts.ContentLength);
    if (length < 0) return failure(RefusalCause::kBadContentLength);
    result.Body.Length = static_cast<std::uint64_t>(length);
    result.Body.Kind = BodyKind::kLength;
  }

  if (request.ProtoMajor != 1 && !preface) return failure(RefusalCause::kUnsupportedVersion);
  if (request.protoAtLeast(1, 1) && facts.HostCount == 0 && method != "CONNECT" && !preface) {
    return failure(RefusalCause::kMissingHost);
  }
  if (facts.HostCount == 1 && !facts.HostValid && !allOfClass(facts.Host, kHostByte)) {
    return failure(RefusalCause::kMalformedHost);
  }

  result.WantsClose = facts.ConnectionClose || (http10 && !facts.ConnectionKeepAlive);
  result.Wants10KeepAlive = http10 && facts.ConnectionKeepAlive;
  result.ExpectsContinue = request.protoAtLeast(1, 1) && facts.Expect100;
  if (preface) result.CloseAfter = true;
  return kHeadComplete;
}

void parseOnce(std::string_view input, ParseResult& result, bool fast) {
  startAfresh(result);
  const HeadEnd end = readHead(input, result, fast);
  // A failure leaves nothing of what was read before it.
  if (end.Status != ParseStatus::kComplete) startAfresh(result);
  result.Status = end.Status;
  result.Cause = end.Cause;
}

// Whether `head`, a request's head so far, may hold its end: an empty line
// after a line end. The search starts at `scanFrom` and leaves there where
// the next one resumes.
bool mayHoldHeadEnd(std::string_view head, std::uint32_t& scanFrom) {
  std::size_t at = scanFrom;
  while (at < head.size()) {
    const void* found = std::memchr(head.data() + at, '\n', head.size() - at);
    if (!found) break;
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - head.data());
    if (lf + 1 >= head.size() || (head[lf + 1] == '\r' && lf + 2 >= head.size())) {
      scanFrom = static_cast<std::uint32_t>(lf);  // undecided until the next bytes come
      return false;
    }
    // Should the parser see no end there after all, the search goes on
    // after this line end.
    if (head[lf + 1] == '\n' || (head[lf + 1] == '\r' && head[lf + 2] == '\n')) {
      scanFrom = static_cast<std::uint32_t>(lf + 1);
      return true;
    }
    at = lf + 1;
  }
  scanFrom = static_cast<std::uint32_t>(head.size());
  return false;
}

}  // namespace

void parseRequest(std::string_view input, ParseResult& result, HeadResume resume) {
  // A head that had not ended is parsed again only once its end may have
  // come, which the search resumed where the last one stopped tells.
  if (resume.Waiting && !mayHoldHeadEnd(input, resume.ScanFrom) && input.size() <= kHeaderLimit) {
    startAfresh(result);
    result.Resume = resume;
    return;
  }
  parseOnce(input, result, true);
  if (result.Status == ParseStatus::kIncomplete) {
    if (!resume.Waiting) {
      resume.Waiting = true;
      mayHoldHeadEnd(input, resume.ScanFrom);
    }
    result.Resume = resume;
  } else if (result.Status != ParseStatus::kComplete && !resume.Waiting &&
             input.size() <= kHeaderLimit && !mayHoldHeadEnd(input, resume.ScanFrom)) {
    // A fault in the lines so far is answered once the head has ended, as
    // when the head arrives whole.
    resume.Waiting = true;
    result.Resume = resume;
  }
}

ParseResult parseRequest(std::string_view input) {
  ParseResult result;
  parseRequest(input, result);
  return result;
}

ParseResult parseRequestGeneral(std::string_view input) {
  ParseResult result;
  parseOnce(input, result, false);
  return result;
}

}  // namespace tallycard::http
