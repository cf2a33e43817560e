#include "tmpl/lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "text/ascii.h"
#include "text/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallycard::tmpl {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Blanks inside and around actions, by table: one look-up where four
// comparisons would be made for every byte of a run of names.
constexpr std::array<bool, 256> kSpaceChars = [] {
  std::array<bool, 256> space{};
  for (unsigned char c : {' ', '\t', '\r', '\n'}) space[c] = true;
  return space;
}();

bool isSpace(char c) { return kSpaceChars[static_cast<unsigned char>(c)]; }

// Letters, digits and "_", by table: names are read a byte at a time.
constexpr std::array<bool, 256> kWordChars = [] {
  std::array<bool, 256> word{};
  for (int c = 0; c < 256; ++c) {
    word[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return word;
}();

bool isWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

// Where a string literal's byte loop stops: its quote and an escape.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

std::string_view trimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  return text.substr(i);
}

std::string_view trimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && isSpace(text[n - 1])) --n;
  return text.substr(0, n);
}

// Bytes [from, to) of `input`, known to lie inside it: no bound to test.
std::string_view between(std::string_view input, std::size_t from, std::size_t to) {
  return {input.data() + from, to - from};
}

// Whether `word` stands at `at` (at most the input's size): one compare
// of a fixed length, which the compiler makes into a load or two.
template <std::size_t kLength>
bool spellsAt(std::string_view input, std::size_t at, const char (&word)[kLength]) {
  constexpr std::size_t kBytes = kLength - 1;  // without the literal's NUL
  return input.size() - at >= kBytes && std::memcmp(input.data() + at, word, kBytes) == 0;
}

// "{{- " at `at`: the dash needs a blank after it, so "{{-3}}" stays a
// (bad) action instead of a trim marker.
bool leftMarkerAt(std::string_view input, std::size_t at) {
  return at + 3 < input.size() && input[at + 2] == '-' && isSpace(input[at + 3]);
}

// " -}}" at `at`.
bool rightMarkerAt(std::string_view input, std::size_t at) {
  return at + 3 < input.size() && isSpace(input[at]) && text::holdsAt(input, at + 1, "-}}");
}

// The line ends in [at, end), where `limit` (at or past `end`) bounds
// what may be read. Counted sixteen bytes at a time: a message may name a
// line far into a long text.
std::size_t countLineEnds(const char* at, const char* const end, const char* const limit) {
  std::size_t count = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  auto matches = [newline](const char* from) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    return _mm_cmpeq_epi8(bytes, newline);  // -1 in each lane that holds one
  };
  auto total = [](__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  };
  while (end - at >= 64) {
    // Each match adds one to its lane; a lane holds at most 252 (63 rounds
    // of four) before the lanes are summed.
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 63 && end - at >= 64; ++round, at += 64) {
      const __m128i pair1 = _mm_add_epi8(matches(at), matches(at + 16));
      const __m128i pair2 = _mm_add_epi8(matches(at + 32), matches(at + 48));
      lanes = _mm_sub_epi8(lanes, _mm_add_epi8(pair1, pair2));
    }
    count += total(lanes);
  }
  if (end - at >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (; end - at >= 16; at += 16) lanes = _mm_sub_epi8(lanes, matches(at));
    count += total(lanes);
  }
  if (at < end && limit - at >= 16) {
    // The short rest, read as sixteen bytes of which the first `rest` count.
    alignas(16) static constexpr unsigned char kKeep[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto rest = static_cast<std::size_t>(end - at);
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - rest));
    const __m128i ones = _mm_and_si128(matches(at), _mm_set1_epi8(1));
    return count + total(_mm_and_si128(ones, keep));
  }
#else
  (void)limit;
#endif
  for (; at < end; ++at) count += *at == '\n' ? 1 : 0;
  return count;
}

// The first "{{" at or after `from`, or npos. The library's search for
// the first byte finds each "{" (style rules hold some) and the second is
// compared in place, where a search for the pair would call a comparison
// for every candidate.
std::size_t findOpen(std::string_view input, std::size_t from) {
  const char* const data = input.data();
  const std::size_t size = input.size();
  while (from + 1 < size) {
    const void* brace = std::memchr(data + from, '{', size - 1 - from);
    if (brace == nullptr) return std::string_view::npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(brace) - data);
    if (data[at + 1] == '{') return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::uint32_t lineAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::uint32_t>(
                 countLineEnds(text.data(), text.data() + offset, text.data() + text.size()));
}

TextRun textRunAt(std::string_view input, std::size_t from, bool trimStart) {
  const std::size_t open = findOpen(input, from);
  const std::size_t end = open == std::string_view::npos ? input.size() : open;
  std::string_view text = between(input, from, end);
  if (trimStart) text = trimLeft(text);
  // The action's "{{- " is looked at once, for this run and for the action.
  const bool openTrims = open != std::string_view::npos && leftMarkerAt(input, open);
  if (openTrims) text = trimRight(text);
  // Placed at the first byte kept, so errors and plans point at its line.
  const std::size_t first =
      text.empty() ? from : static_cast<std::size_t>(text.data() - input.data());
  return {text, first, open, openTrims};
}

namespace {

// Letters and digits, for a look at sixteen bytes at once; "_" lies
// outside them and is passed over where a look stops.
constexpr text::ByteRanges kNameRanges = {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};

// The first byte at or after `q` (at most the input's size) that is no
// name's byte, or the input's size.
std::size_t nameEnd(std::string_view input, std::size_t q) {
  const char* const data = input.data();
  const std::size_t size = input.size();
  while (size - q >= 16) {
    const unsigned outside = text::scans::outsideRanges(data + q, kNameRanges);
    if (outside == 0) {
      q += 16;
      continue;
    }
    q += static_cast<std::size_t>(std::countr_zero(outside));
    if (data[q] != '_') return q;
    ++q;
  }
  while (q < size && isWordChar(data[q])) ++q;
  return q;
}

// Where the field chain that starts with the "." at `p` ends, read as
// nextToken() reads it: names, each after one dot.
std::size_t chainEnd(std::string_view input, std::size_t p) {
  const char* const data = input.data();
  const std::size_t size = input.size();
  std::size_t q = p + 1;
  if (q >= size || !isWordChar(data[q])) return q;
  for (;;) {
    q = nameEnd(input, q);
    if (q + 1 >= size || data[q] != '.' || !isWordChar(data[q + 1])) return q;
    ++q;
  }
}

bool closesAt(std::string_view input, std::size_t at) { return spellsAt(input, at, "}}"); }

// A call's rest from the quote at `quote`: a plain name, then "}}" or a
// blank, a chain and "}}".
QuickAction quickCall(std::string_view input, std::size_t quote, QuickAction::Kind kind) {
  const char* const data = input.data();
  const std::size_t size = input.size();
  // A plain name: no escape, no line end (which the lexer finds fault with).
  const std::size_t r = text::findAnyOf4(input, quote + 1, '"', '\\', '\n', '"');
  if (r >= size || data[r] != '"' || r == quote + 1) return {};
  const std::string_view name = between(input, quote + 1, r);
  if (closesAt(input, r + 1)) return {kind, r + 1 + kClose.size(), {}, name};
  if (r + 2 >= size || data[r + 1] != ' ' || data[r + 2] != '.') return {};
  const std::size_t end = chainEnd(input, r + 2);
  if (!closesAt(input, end)) return {};
  return {kind, end + kClose.size(), between(input, r + 2, end), name};
}

}  // namespace

QuickAction quickActionAt(std::string_view input, std::size_t open) {
  // How the quick keywords open, each up to the byte its argument starts
  // with (the chain's "." or the name's quote).
  static constexpr char kEnd[] = "end}}";
  static constexpr char kRangeHead[] = "range .";
  static constexpr char kTemplateHead[] = "template \"";
  static constexpr char kBlockHead[] = "block \"";
  constexpr auto argumentAt = [](std::size_t at, const auto& head) { return at + sizeof head - 2; };
  const std::size_t p = open + kOpen.size();
  if (p >= input.size()) return {};
  switch (input[p]) {
    case '.': {
      const std::size_t end = chainEnd(input, p);
      if (!closesAt(input, end)) return {};
      return {QuickAction::Kind::kField, end + kClose.size(), between(input, p, end), {}};
    }
    case 'e':
      if (!spellsAt(input, p, kEnd)) return {};
      return {QuickAction::Kind::kEnd, p + sizeof kEnd - 1, {}, {}};
    case 'r': {
      if (!spellsAt(input, p, kRangeHead)) return {};
      const std::size_t chain = argumentAt(p, kRangeHead);
      const std::size_t end = chainEnd(input, chain);
      if (!closesAt(input, end)) return {};
      return {QuickAction::Kind::kRange, end + kClose.size(), between(input, chain, end), {}};
    }
    case 't':
      if (!spellsAt(input, p, kTemplateHead)) return {};
      return quickCall(input, argumentAt(p, kTemplateHead), QuickAction::Kind::kTemplate);
    case 'b':
      if (!spellsAt(input, p, kBlockHead)) return {};
      return quickCall(input, argumentAt(p, kBlockHead), QuickAction::Kind::kBlock);
    default:
      return {};
  }
}

Item Lexer::next() {
  if (failed_ || pos_ >= input_.size()) return {ItemKind::kEnd, {}, {}, pos_};
  // The text run before an action already found its "{{".
  if (atOpen_) {
    atOpen_ = false;
    return lexAction(openTrims_);
  }
  const TextRun run = textRunAt(input_, pos_, trimNext_);
  if (run.Open == pos_) return lexAction(run.OpenTrims);
  trimNext_ = false;
  atOpen_ = run.Open != std::string_view::npos;
  openTrims_ = run.OpenTrims;
  pos_ = atOpen_ ? run.Open : input_.size();
  return {ItemKind::kText, run.Text, {}, run.Offset};
}

Item Lexer::lexAction(bool trimsBefore) {
  const std::size_t start = pos_;
  std::size_t p = start + kOpen.size();
  if (trimsBefore) p += 2;
  auto fail = [&](std::string_view message, std::size_t at) {
    failed_ = true;
    pos_ = std::min(at, input_.size());
    return Item{ItemKind::kError, message, input_.substr(start, 2), pos_};
  };

  if (p + 1 < input_.size() && input_[p] == '/' && input_[p + 1] == '*') {
    std::size_t close = input_.find("*/", p + 2);
    if (close == std::string_view::npos) return fail("unclosed comment", start);
    std::size_t after = close + 2;
    std::size_t end;
    if (text::holdsAt(input_, after, kClose)) {
      end = after + kClose.size();
      trimNext_ = false;
    } else if (rightMarkerAt(input_, after)) {
      end = after + 4;
      trimNext_ = true;
    } else {
      return fail("comment ends before the closing delimiter", close);
    }
    pos_ = end;
    return {ItemKind::kComment, input_.substr(p + 2, close - p - 2),
            input_.substr(start, end - start), start};
  }

  // Find the closing delimiter; "}}" inside a string literal does not count.
  // Only four bytes can matter: "}" (of "}}"), the quotes that open string
  // literals, and "-" (of " -}}"). Actions are short, so a sixteen-byte
  // look finds the next of them where a byte loop would take a dozen steps.
  const std::size_t size = input_.size();
  const char* const data = input_.data();
  std::size_t i = p;
  while (i < size) {
    i = text::findAnyOf4(input_, i, '}', '"', '`', '-');
    if (i == size) break;
    switch (data[i]) {
      case '"': {
        // A string ends at its closing quote; a line end or the input's end
        // leaves it open. An escape's byte is passed over, whatever it is.
        // Three bytes matter, so the quote fills the fourth place too.
        std::size_t j = i + 1;
        while ((j = text::findAnyOf4(input_, j, '"', '\\', '\n', '"')) < size && data[j] == '\\') {
          j += 2;
        }
        if (j >= size || data[j] != '"') return fail("unterminated string", i);
        i = j + 1;
        continue;
      }
      case '`': {
        std::size_t j = input_.find('`', i + 1);
        if (j == std::string_view::npos) return fail("unterminated raw string", i);
        i = j + 1;
        continue;
      }
      case '}':
        if (i + 1 < size && data[i + 1] == '}') {
          trimNext_ = false;
          pos_ = i + kClose.size();
          return {ItemKind::kAction, input_.substr(p, i - p),
                  input_.substr(start, i + kClose.size() - start), start};
        }
        break;
      default:  // "-": a trim marker when a blank inside the action precedes it
        if (i > p && rightMarkerAt(input_, i - 1)) {
          trimNext_ = true;
          pos_ = i + 3;
          return {ItemKind::kAction, input_.substr(p, i - 1 - p),
                  input_.substr(start, i + 3 - start), start};
        }
        break;
    }
    ++i;
  }
  return fail("unclosed action", start);
}

bool onlyBlanksFrom(std::string_view body, std::size_t pos) {
  for (; pos < body.size(); ++pos) {
    if (!isSpace(body[pos])) return false;
  }
  return true;
}

Token nextToken(std::string_view body, std::size_t& next) {
  // Read with a local position: a byte read through a char pointer could
  // alias `next`, which would be stored and loaded again at every byte.
  const std::size_t size = body.size();
  const char* const data = body.data();
  std::size_t pos = next;
  while (pos < size && isSpace(body[pos])) ++pos;
  if (pos >= size) {
    next = pos;
    return {TokenKind::kEnd, {}};
  }
  const std::size_t start = pos;
  char c = body[pos];
  TokenKind kind;
  if (c == '"') {
    // Up to the closing quote, an escape's byte passed over: a byte test
    // by table, the escape handled where it stops.
    ++pos;
    for (;;) {
      while (pos < size && !kStringStops[static_cast<unsigned char>(body[pos])]) ++pos;
      if (pos >= size || body[pos] == '"') break;
      pos += 2;
    }
    pos = std::min(pos + 1, size);
    kind = TokenKind::kString;
  } else if (c == '`') {
    std::size_t close = body.find('`', pos + 1);
    pos = close == std::string_view::npos ? size : close + 1;
    kind = TokenKind::kRawString;
  } else if (c == '.') {
    // A chain of names, each after one dot; a lone "." is the current value.
    // The byte after the body ends every name, so the names' loops look
    // at no bound.
    ++pos;
    while (isWordChar(data[pos])) {
      while (isWordChar(data[pos])) ++pos;
      if (data[pos] == '.' && isWordChar(data[pos + 1])) ++pos;
    }
    kind = TokenKind::kField;
  } else if (isWordChar(c)) {
    while (isWordChar(data[pos])) ++pos;
    kind = TokenKind::kWord;
  } else {
    kind = TokenKind::kOther;
  }
  if (kind == TokenKind::kOther || kind == TokenKind::kField || kind == TokenKind::kWord) {
    // A token runs on to the next blank: ".A-b" or "if(" come out whole,
    // as one bad token rather than two plausible ones.
    bool bad = kind == TokenKind::kOther;
    while (pos < size && !isSpace(body[pos])) {
      ++pos;
      bad = true;
    }
    if (bad) kind = TokenKind::kOther;
  }
  next = pos;
  return {kind, body.substr(start, pos - start)};
}

}  // namespace tallycard::tmpl
