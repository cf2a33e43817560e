#include "http/request_parser.h"

#include "http/content_length.h"
#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallycard::http {

namespace {

// Byte classes, looked up once per byte of the head.
enum : std::uint8_t {
  kTokenByte = 1,     // may appear in a method or a header name
  kHostByte = 2,      // may appear in a Host value or an authority
  kPathKept = 4,      // stays literal in the plain encoding of a path
  kSelfSpelled = 8,   // escaped by the plain encoding, yet a valid literal
  kHexByte = 16,
  kForbiddenValue = 32,  // control bytes other than tab, and DEL
  kPlainPath = 64,       // kPathKept or kSelfSpelled
  kEndsPlainPath = 128,  // ends the run a plain path is: "?", "#", "%", control bytes, DEL
};

using text::equalsLowerCase;
using text::isAlnum;

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    std::uint8_t bits = 0;
    if (text::isTokenChar(ch)) bits |= kTokenByte;
    if (isAlnum(ch) || std::string_view("!$%&'()*+,-.:;=@[]_~").find(ch) != std::string_view::npos) {
      bits |= kHostByte;
    }
    if (isAlnum(ch) || std::string_view("-._~$&+,/:;=@").find(ch) != std::string_view::npos) {
      bits |= kPathKept;
    }
    if (std::string_view("!'()*[]").find(ch) != std::string_view::npos) bits |= kSelfSpelled;
    if (text::hexValue(ch) >= 0) bits |= kHexByte;
    if ((c < 0x20 && c != '\t') || c == 0x7f) bits |= kForbiddenValue;
    if (bits & (kPathKept | kSelfSpelled)) bits |= kPlainPath;
    if (c < 0x20 || c == 0x7f || ch == '?' || ch == '#' || ch == '%') bits |= kEndsPlainPath;
    table[c] = bits;
  }
  return table;
}();

bool hasClass(char c, std::uint8_t bits) {
  return (kByteClass[static_cast<unsigned char>(c)] & bits) != 0;
}

// The classes all bytes of `text` share, and those any of them has. No
// early exit: the usual text passes, and a branch per byte costs more
// than the bytes a refusal would skip.
struct ByteClasses {
  std::uint8_t All;
  std::uint8_t Any;
};

ByteClasses classesOf(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint8_t all = 0xff;
  std::uint8_t any = 0;
  const auto fourAt = [&](std::size_t i) {
    const std::uint8_t a = kByteClass[bytes[i]];
    const std::uint8_t b = kByteClass[bytes[i + 1]];
    const std::uint8_t c = kByteClass[bytes[i + 2]];
    const std::uint8_t d = kByteClass[bytes[i + 3]];
    all &= a & b & c & d;
    any |= a | b | c | d;
  };
  if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) {
      all &= kByteClass[bytes[i]];
      any |= kByteClass[bytes[i]];
    }
    return {all, any};
  }
  std::size_t i = 0;
  for (; i + 4 < size; i += 4) fourAt(i);
  // The last four bytes, some perhaps seen already: seeing a byte twice
  // changes neither result, and it spares a loop over the rest.
  fourAt(size - 4);
  return {all, any};
}

// Whether every byte of `text` is of class `bit` (one class).
bool allOfClass(std::string_view text, std::uint8_t bit) { return (classesOf(text).All & bit) != 0; }

// Eight bytes as one word, to test or compare at once.
std::uint64_t wordOf(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The same for four bytes.
std::uint32_t quadOf(const char* bytes) {
  std::uint32_t quad;
  std::memcpy(&quad, bytes, sizeof quad);
  return quad;
}

// Whether four bytes spell "host" in any case: setting the case bit maps
// only a letter's two cases onto the lower one.
bool isHostName(const char* name) { return (quadOf(name) | 0x20202020u) == quadOf("host"); }

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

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

// The bytes of `word` below `limit` or equal to DEL, as their high bits.
// Borrows make bytes above the lowest one unreliable, so only the lowest
// flagged byte is certain.
std::uint64_t lowBytesOrDelete(std::uint64_t word, std::uint8_t limit) {
  const std::uint64_t below = (word - kOnes * limit) & ~word & kHighBits;
  const std::uint64_t delete7f = word ^ (kOnes * 0x7f);
  return below | ((delete7f - kOnes) & ~delete7f & kHighBits);
}

// The first of a word's bytes that lowBytesOrDelete() flags, as an offset.
std::size_t lowestFlagged(std::uint64_t flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// Bytes from `Low` to `High`, both ASCII.
struct ByteRange {
  char Low;
  char High;
};

using ByteRanges = ByteRange[3];

// The bytes most hosts are spelled with, all of them valid in a host:
// lower-case letters, digits, "-", "." and ":".
constexpr ByteRanges kPlainHostBytes = {{'-', '.'}, {'0', ':'}, {'a', 'z'}};
// The bytes most paths are spelled with, all of them kept as they are by
// the plain encoding and none ending a path: letters, digits and
// "&'()*+,-./:;@[".
constexpr ByteRanges kPlainPathBytes = {{'&', ';'}, {'@', '['}, {'a', 'z'}};

// Whether every byte of `ranges` is of class `wanted` and of no class in
// `unwanted`: the ranges are a short cut to the table's answer, never
// another answer.
constexpr bool agreesWithTable(const ByteRanges& ranges, std::uint8_t wanted, std::uint8_t unwanted) {
  for (const ByteRange& range : ranges) {
    for (int c = range.Low; c <= range.High; ++c) {
      const std::uint8_t bits = kByteClass[static_cast<unsigned char>(c)];
      if ((bits & wanted) == 0 || (bits & unwanted) != 0) return false;
    }
  }
  return true;
}
static_assert(agreesWithTable(kPlainHostBytes, kHostByte, 0));
static_assert(agreesWithTable(kPlainPathBytes, kPlainPath, kEndsPlainPath));

// Which of the sixteen bytes at `at` lie in none of the ranges, a bit
// each, the first byte's lowest; bytes of 128 and above lie in none.
// Sixteen at a look where SSE2 is there, with the same answer elsewhere.
unsigned outsideRanges(const char* at, const ByteRanges& ranges) {
  const auto [a, b, c] = ranges;
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Compared as signed bytes, those of 128 and above are below every range.
  const auto within = [bytes](ByteRange range) {
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(range.Low - 1))),
                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(range.High + 1))));
  };
  const __m128i inside = _mm_or_si128(_mm_or_si128(within(a), within(b)), within(c));
  return ~static_cast<unsigned>(_mm_movemask_epi8(inside)) & 0xffffu;
#else
  unsigned outside = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const char byte = at[i];
    const auto within = [byte](ByteRange range) { return byte >= range.Low && byte <= range.High; };
    if (!within(a) && !within(b) && !within(c)) outside |= 1u << i;
  }
  return outside;
#endif
}

// Whether every byte of `target`, which lies inside `input`, is one of
// kPlainPathBytes. False also when the look would pass the end of
// `input`, for the general pass to tell.
bool isPlainPath(std::string_view target, std::string_view input) {
  const char* const bytes = target.data();
  const std::size_t size = target.size();
  if (size >= 16) {
    std::size_t i = 0;
    for (; i + 16 < size; i += 16) {
      if (outsideRanges(bytes + i, kPlainPathBytes) != 0) return false;
    }
    // The last sixteen, some perhaps looked at already.
    return outsideRanges(bytes + size - 16, kPlainPathBytes) == 0;
  }
  if (static_cast<std::size_t>(input.data() + input.size() - bytes) < 16) return false;
  return (outsideRanges(bytes, kPlainPathBytes) & ((1u << size) - 1)) == 0;
}

// The first byte of [from, end) that a header value may not hold: a
// control byte other than tab, or DEL; `end` when there is none. Eight
// bytes at a time; a tab, which a value may hold, is stepped over.
std::size_t findForbiddenValueByte(const char* bytes, std::size_t from, std::size_t end) {
  std::size_t i = from;
  while (i + 8 <= end) {
    const std::uint64_t flags = lowBytesOrDelete(wordOf(bytes + i), 0x20);
    if (flags == 0) {
      i += 8;
      continue;
    }
    const std::size_t at = i + lowestFlagged(flags);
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
    if (end - start >= 4 && quadOf(start) == quadOf("GET ")) {
      at = start + 3;
    } else {
      while (at != end && hasClass(*at, kTokenByte)) ++at;
      if (at == start || at == end || *at != ' ') return false;
    }
    const char* const targetStart = at + 1;
    const char* const targetEnd = findBlankOrControl(targetStart, end);
    // The blank, the version and at least one byte of the line end.
    if (end - targetEnd < 10 || *targetEnd != ' ') return false;
    const std::uint64_t word = wordOf(targetEnd + 1);
    int versionMinor = 1;
    if (word != wordOf("HTTP/1.1")) {
      if (word != wordOf("HTTP/1.0")) return false;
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
      if (const unsigned outside = outsideRanges(at, kPlainHostBytes)) {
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

  // The first blank, control byte or DEL in [from, end), or `end`.
  static const char* findBlankOrControl(const char* from, const char* end) {
    const char* at = from;
    for (; end - at >= 8; at += 8) {
      if (const std::uint64_t flags = lowBytesOrDelete(wordOf(at), 0x21)) {
        return at + lowestFlagged(flags);
      }
    }
    while (at != end && static_cast<unsigned char>(*at) > 0x20 && *at != 0x7f) ++at;
    return at;
  }

  std::string_view input_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

bool parseVersion(std::string_view version, int& major, int& minor) {
  if (version.size() != 8) return false;
  // The two versions clients send, each told by one comparison.
  const std::uint64_t word = wordOf(version.data());
  if (word == wordOf("HTTP/1.1")) {
    major = 1;
    minor = 1;
    return true;
  }
  if (word == wordOf("HTTP/1.0")) {
    major = 1;
    minor = 0;
    return true;
  }
  if (version.substr(0, 5) != "HTTP/" || version[6] != '.') return false;
  const char majorDigit = version[5];
  const char minorDigit = version[7];
  if (majorDigit < '0' || majorDigit > '9' || minorDigit < '0' || minorDigit > '9') return false;
  major = majorDigit - '0';
  minor = minorDigit - '0';
  return true;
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

// The usual target: an absolute path without escapes, perhaps a query,
// no fragment, no control bytes. Read in one pass where the general rules
// below take one per question; false leaves any other target to them,
// which would give this one the same parts.
bool parsePlainOrigin(std::string_view target, std::string_view input, Request& request) {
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

// Splits the request-target, which lies inside `input`, into Path, RawPath
// and RawQuery.
ParseStatus parseTarget(std::string_view method, std::string_view target, std::string_view input,
                        Request& request) {
  if (parsePlainOrigin(target, input, request)) return ParseStatus::kComplete;
  if (target.empty()) return ParseStatus::kMalformed;
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return ParseStatus::kMalformed;
  }
  request.Target = target;
  if (target == "*") return ParseStatus::kComplete;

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
        return isAlnum(c) || c == '+' || c == '-' || c == '.';
      };
      const char first = rest.empty() ? '\0' : text::toLower(rest.front());
      if (!text::isLower(first)) return ParseStatus::kMalformed;
      std::size_t i = 1;
      while (i < rest.size() && isSchemeByte(rest[i])) ++i;
      if (rest.substr(i, 3) != "://") return ParseStatus::kMalformed;
      rest.remove_prefix(i + 3);
    }
    const std::size_t slash = rest.find('/');
    if (!allOfClass(rest.substr(0, slash), kHostByte)) return ParseStatus::kMalformed;
    rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  bool plain = true;
  if (!decodePath(rawPath, request.Path, plain)) return ParseStatus::kMalformed;
  if (!plain) request.RawPath = rawPath;
  return ParseStatus::kComplete;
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
// by single blanks, the first of token bytes.
HeadEnd splitRequestLine(LineReader& reader, std::string_view& method, std::string_view& target,
                         std::string_view& version) {
  std::string_view line;
  // Empty lines before the request line are skipped.
  do {
    if (const ParseStatus status = reader.next(line); status != ParseStatus::kComplete) {
      return unfinished(status);
    }
  } while (line.empty());

  // A method of token bytes ends at the first blank: one pass finds both.
  std::size_t firstBlank = 0;
  while (firstBlank < line.size() && hasClass(line[firstBlank], kTokenByte)) ++firstBlank;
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

// Sets every field of `result` as a new one has it, but for the room of
// the header list and the path, which it empties. Field by field: a fresh
// result assigned over it would give up that room.
void startAfresh(ParseResult& result) {
  Request& request = result.Parsed;
  request.Method = {};
  request.Target = {};
  request.Path.clear();
  request.RawPath = {};
  request.RawQuery = {};
  request.ProtoMajor = 1;
  request.ProtoMinor = 1;
  request.Headers.clear();
  request.RemoteAddr = {};
  result.Status = ParseStatus::kIncomplete;
  result.Cause = RefusalCause::kNone;
  result.Consumed = 0;
  result.Body = BodyFraming();
  result.WantsClose = false;
  result.Wants10KeepAlive = false;
  result.ExpectsContinue = false;
  result.CloseAfter = false;
}

// Fills `result`, whose header list and path are empty and which is in
// its start state otherwise, from the head at the start of `input`.
HeadEnd readHead(std::string_view input, ParseResult& result) {
  LineReader reader(input);
  Request& request = result.Parsed;
  std::string_view method;
  std::string_view target;
  // The HTTP/2 connection preface reads as a request for "*"; the router
  // answers it with 400 and the connection closes.
  bool preface = false;
  if (!reader.nextUsualRequestLine(method, target, request.ProtoMinor)) {
    std::string_view version;
    const HeadEnd split = splitRequestLine(reader, method, target, version);
    if (split.Status != ParseStatus::kComplete) return split;
    if (!parseVersion(version, request.ProtoMajor, request.ProtoMinor)) {
      return failure(RefusalCause::kBadVersion);
    }
    preface = target == "*" && method == "PRI" && version == "HTTP/2.0";
  }
  request.Method = method;
  if (parseTarget(method, target, input, request) != ParseStatus::kComplete) {
    return failure(RefusalCause::kBadTarget);
  }

  std::vector<HeaderField>& headers = request.Headers;
  headers.reserve(16);
  HeadFacts facts;
  while (true) {
    std::string_view name;
    std::string_view value;
    if (reader.nextIsEmpty()) break;
    if (reader.nextPlainHostField(name, value)) {
      headers.push_back(HeaderField{name, value});
      noteHost(value, true, facts);
      continue;
    }
    if (reader.nextUsualField(name, value)) {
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

}  // namespace

void parseRequest(std::string_view input, ParseResult& result) {
  startAfresh(result);
  const HeadEnd end = readHead(input, result);
  // A failure leaves nothing of what was read before it.
  if (end.Status != ParseStatus::kComplete) startAfresh(result);
  result.Status = end.Status;
  result.Cause = end.Cause;
}

ParseResult parseRequest(std::string_view input) {
  ParseResult result;
  parseRequest(input, result);
  return result;
}

namespace {

#define TALLYCARD_ERROR_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
#define TALLYCARD_DETAIL_ANSWER(code, reason, detail) \
  "HTTP/1.1 " code " " reason ": " detail TALLYCARD_ERROR_HEADERS code " " reason ": " detail

constexpr std::string_view kTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large" TALLYCARD_ERROR_HEADERS
    "431 Request Header Fields Too Large";
constexpr std::string_view kUnsupportedTransferEncodingAnswer =
    "HTTP/1.1 501 Not Implemented" TALLYCARD_ERROR_HEADERS "Unsupported transfer encoding";
constexpr std::string_view kUnsupportedVersionAnswer =
    TALLYCARD_DETAIL_ANSWER("505", "HTTP Version Not Supported", "unsupported protocol version");
constexpr std::string_view kMissingHostAnswer =
    TALLYCARD_DETAIL_ANSWER("400", "Bad Request", "missing required Host header");
constexpr std::string_view kMalformedHostAnswer =
    TALLYCARD_DETAIL_ANSWER("400", "Bad Request", "malformed Host header");
constexpr std::string_view kInvalidHeaderNameAnswer =
    TALLYCARD_DETAIL_ANSWER("400", "Bad Request", "invalid header name");
constexpr std::string_view kInvalidHeaderValueAnswer =
    TALLYCARD_DETAIL_ANSWER("400", "Bad Request", "invalid header value");
constexpr std::string_view kMalformedAnswer =
    "HTTP/1.1 400 Bad Request" TALLYCARD_ERROR_HEADERS "400 Bad Request";

#undef TALLYCARD_DETAIL_ANSWER
#undef TALLYCARD_ERROR_HEADERS

}  // namespace

bool mayHoldHeadEnd(std::string_view head, std::size_t& scanFrom) {
  std::size_t at = scanFrom;
  while (at < head.size()) {
    const void* found = std::memchr(head.data() + at, '\n', head.size() - at);
    if (!found) break;
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - head.data());
    if (lf + 1 >= head.size() || (head[lf + 1] == '\r' && lf + 2 >= head.size())) {
      scanFrom = lf;  // undecided until the next bytes come
      return false;
    }
    // Should the parser see no end there after all, the search goes on
    // after this line end.
    if (head[lf + 1] == '\n' || (head[lf + 1] == '\r' && head[lf + 2] == '\n')) {
      scanFrom = lf + 1;
      return true;
    }
    at = lf + 1;
  }
  scanFrom = head.size();
  return false;
}

ParseStatus statusOf(RefusalCause cause) {
  switch (cause) {
    case RefusalCause::kNone:
      return ParseStatus::kComplete;
    case RefusalCause::kHeadTooLarge:
      return ParseStatus::kTooLarge;
    case RefusalCause::kMalformedRequestLine:
    case RefusalCause::kBadMethod:
    case RefusalCause::kBadVersion:
    case RefusalCause::kBadTarget:
    case RefusalCause::kFoldedHeaderLine:
    case RefusalCause::kHeaderLineWithoutColon:
    case RefusalCause::kTwoHostHeaders:
    case RefusalCause::kTransferEncodingOnHttp10:
    case RefusalCause::kConflictingContentLengths:
    case RefusalCause::kBadContentLength:
      return ParseStatus::kMalformed;
    case RefusalCause::kInvalidHeaderName:
      return ParseStatus::kInvalidHeaderName;
    case RefusalCause::kInvalidHeaderValue:
      return ParseStatus::kInvalidHeaderValue;
    case RefusalCause::kTwoTransferEncodings:
    case RefusalCause::kUnsupportedTransferEncoding:
      return ParseStatus::kUnsupportedTransferEncoding;
    case RefusalCause::kUnsupportedVersion:
      return ParseStatus::kUnsupportedVersion;
    case RefusalCause::kMissingHost:
      return ParseStatus::kMissingHost;
    case RefusalCause::kMalformedHost:
      return ParseStatus::kMalformedHost;
  }
  return ParseStatus::kMalformed;
}

std::string_view fixedAnswer(ParseStatus status) {
  switch (status) {
    case ParseStatus::kComplete:
    case ParseStatus::kIncomplete:
      return {};
    case ParseStatus::kMalformed:
      return kMalformedAnswer;
    case ParseStatus::kTooLarge:
      return kTooLargeAnswer;
    case ParseStatus::kUnsupportedTransferEncoding:
      return kUnsupportedTransferEncodingAnswer;
    case ParseStatus::kUnsupportedVersion:
      return kUnsupportedVersionAnswer;
    case ParseStatus::kMissingHost:
      return kMissingHostAnswer;
    case ParseStatus::kMalformedHost:
      return kMalformedHostAnswer;
    case ParseStatus::kInvalidHeaderName:
      return kInvalidHeaderNameAnswer;
    case ParseStatus::kInvalidHeaderValue:
      return kInvalidHeaderValueAnswer;
  }
  return {};
}

}  // namespace tallycard::http
