#include "tmpl/escaper.h"

#include "tmpl/chars.h"
#include "text/ascii.h"
#include "text/byte_scan.h"

#include <array>
#include <cstdint>

namespace tallycard::tmpl {
namespace {

using text::hexValue;
using text::isAlnum;
using text::kLowerHexDigits;
using text::toLower;

void writePercent(unsigned char byte, Output& out) {
  const char encoded[3] = {'%', kLowerHexDigits[byte >> 4], kLowerHexDigits[byte & 0xF]};
  out.write(std::string_view(encoded, 3));
}

bool isCssBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// "\" and 1 to 6 hex digits (one blank after them belongs to the escape),
// or "\" and any other character, which stands for itself.
void decodeCssEscapes(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);  // a trailing "\" stays, and the filter refuses it
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint32_t cp = 0;
    while (j < text.size() && j - i <= 6 && hexValue(text[j]) >= 0) {
      cp = cp * 16 + static_cast<std::uint32_t>(hexValue(text[j]));
      ++j;
    }
    if (j == i + 1) {
      out.push_back(text[j]);
      i = j + 1;
      continue;
    }
    appendUtf8(cp, out);
    if (j < text.size() && isCssBlank(text[j])) {
      j += text.compare(j, 2, "\r\n") == 0 ? 2 : 1;
    }
    i = j;
  }
}

// Byte classes for the escapers' loops: one table look-up per byte.
enum : std::uint8_t {
  kCssForbidden = 1,  // could leave a CSS value or open a comment
  kCssHazard = 2,     // "x" or "z": both hazardous words hold one
  kUrlKeeps = 4,      // unreserved and reserved URL characters
  kQueryKeeps = 8,    // letters, digits and "-._~"
  kHtmlSpecial = 16,  // & < > " ' + and NUL
  kUrlPlain = 32,     // kUrlKeeps but "&" and "+": kept as they are
  kCssLook = 64,      // kCssForbidden, kCssHazard or "-": the CSS filter stops at it
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char c : std::string_view("\0\"'()/;<>@[\\]`{}", 16)) classes[c] |= kCssForbidden;
  for (unsigned char c : std::string_view("xXzZ")) classes[c] |= kCssHazard;
  for (int c = 0; c < 256; ++c) {
    if ((classes[c] & (kCssForbidden | kCssHazard)) != 0 || c == '-') classes[c] |= kCssLook;
  }
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      classes[c] |= kUrlKeeps | kQueryKeeps;
    }
  }
  for (unsigned char c : std::string_view("-._~")) classes[c] |= kUrlKeeps | kQueryKeeps;
  for (unsigned char c : std::string_view("!#$&*+,/:;=?@[]")) classes[c] |= kUrlKeeps;
  for (unsigned char c : std::string_view("&<>\"'+\0", 7)) classes[c] |= kHtmlSpecial;
  for (int c = 0; c < 256; ++c) {
    if ((classes[c] & kUrlKeeps) != 0 && c != '&' && c != '+') classes[c] |= kUrlPlain;
  }
  return classes;
}();

bool is(char c, std::uint8_t byteClass) {
  return (kClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

// Where the first byte at or after `from` that is (kIn) or is not of
// `byteClass` lies, or the size. Values are short and mostly plain: four
// look-ups joined per step halve the loop's work there, where a vector
// search would cost more to set up than it saves.
template <bool kIn>
std::size_t findFirst(std::string_view text, std::size_t from, std::uint8_t byteClass) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = from;
  for (; i + 4 <= size; i += 4) {
    const std::uint8_t a = kClasses[bytes[i]], b = kClasses[bytes[i + 1]],
                       c = kClasses[bytes[i + 2]], d = kClasses[bytes[i + 3]];
    if (kIn ? ((a | b | c | d) & byteClass) != 0 : ((a & b & c & d) & byteClass) == 0) break;
  }
  while (i < size && ((kClasses[bytes[i]] & byteClass) != 0) != kIn) ++i;
  return i;
}

std::size_t findIn(std::string_view text, std::size_t from, std::uint8_t byteClass) {
  return findFirst<true>(text, from, byteClass);
}

std::size_t findOutside(std::string_view text, std::size_t from, std::uint8_t byteClass) {
  return findFirst<false>(text, from, byteClass);
}

// Whether the letters, digits, "-" and "_" of `text`, run together and in
// lower case, contain "expression" or "mozbinding".
bool spellsCssHazard(std::string_view text) {
  constexpr std::string_view kWords[] = {"expression", "mozbinding"};
  constexpr std::size_t kWindow = 10;  // both words are ten letters long
  std::array<char, kWindow> window{};
  std::size_t filled = 0;
  for (char c : text) {
    if (!isAlnum(c) && c != '-' && c != '_') continue;
    for (std::size_t k = 1; k < kWindow; ++k) window[k - 1] = window[k];
    window[kWindow - 1] = toLower(c);
    if (++filled < kWindow) continue;
    std::string_view recent(window.data(), kWindow);
    for (auto word : kWords) {
      if (recent == word) return true;
    }
  }
  return false;
}

// Bytes that every URL keeps as they are (kUrlPlain), in the three ranges
// a sixteen-byte look tests: "-" to ";", "?" to "[", "a" to "z". The rest
// of kUrlPlain ("!#$*,=]_~") is left to the byte loop.
constexpr text::ByteRanges kUrlPlainRanges = {{'-', ';'}, {'?', '['}, {'a', 'z'}};

// Whether every byte of `text` lies in `ranges`, sixteen at a look (the
// last look overlapping the one before). Texts shorter than a look say
// no: their bytes go the byte loop's way.
bool allWithin(std::string_view text, const text::ByteRanges& ranges) {
  if (text.size() < 16) return false;
  const char* at = text.data();
  const char* const last = at + text.size() - 16;
  for (; at < last; at += 16) {
    if (text::scans::outsideRanges(at, ranges) != 0) return false;
  }
  return text::scans::outsideRanges(last, ranges) == 0;
}

}  // namespace

void escapeHtml(std::string_view text, Output& out) {
  std::size_t runStart = 0;
  for (std::size_t i = findIn(text, 0, kHtmlSpecial); i < text.size();
       i = findIn(text, runStart, kHtmlSpecial)) {
    std::string_view replacement;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&#34;"; break;
      case '\'': replacement = "&#39;"; break;
      case '+': replacement = "&#43;"; break;
      default: replacement = "\xEF\xBF\xBD"; break;  // NUL, the class's last member
    }
    if (i > runStart) out.write(text.substr(runStart, i - runStart));
    out.write(replacement);
    runStart = i + 1;
  }
  if (text.size() > runStart) out.write(text.substr(runStart));
}

std::string_view filterCss(std::string_view text, std::string& scratch) {
  // One pass over the value as it stands; a "\\" (forbidden itself) sends
  // the decoded text through the same pass instead. Decoding keeps every
  // other forbidden byte and every "--", so what the first pass refused
  // before a "\\" stays refused.
  std::string_view decoded = text;
  bool decodedAlready = false;
  for (;;) {
    bool hazardLetter = false;
    bool decodeFirst = false;
    // Values are mostly letters, digits, blanks and "%": the search passes
    // over those.
    for (std::size_t i = findIn(decoded, 0, kCssLook); i < decoded.size();
         i = findIn(decoded, i + 1, kCssLook)) {
      const char c = decoded[i];
      if (is(c, kCssForbidden)) {
        if (c != '\\' || decodedAlready) return kFiltered;
        decodeFirst = true;
        break;
      }
      if (c == '-' && i > 0 && decoded[i - 1] == '-') return kFiltered;
      hazardLetter = hazardLetter || is(c, kCssHazard);
    }
    if (!decodeFirst) {
      // Without an "x" or a "z" neither word can be spelt.
      if (hazardLetter && spellsCssHazard(decoded)) return kFiltered;
      return decoded;
    }
    decodeCssEscapes(text, scratch);
    decoded = scratch;
    decodedAlready = true;
  }
}

bool safeUrlScheme(std::string_view text) {
  // A scheme ends at the first ":"; a "/" before it, or no ":" at all,
  // makes the address a path. One short loop: addresses are a few dozen
  // bytes, where a library search costs more than it saves.
  std::size_t colon = 0;
  while (colon < text.size() && text[colon] != ':') {
    if (text[colon] == '/') return true;
    ++colon;
  }
  if (colon == text.size()) return true;
  std::string_view scheme = text.substr(0, colon);
  auto is = [&](std::string_view name) {
    if (scheme.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (toLower(scheme[i]) != name[i]) return false;
    }
    return true;
  };
  return is("http") || is("https") || is("mailto");
}

void normaliseUrl(std::string_view text, Output& out) {
  // A page's addresses are paths of letters, digits and "/-.": nothing to
  // encode, one piece.
  if (allWithin(text, kUrlPlainRanges)) {
    out.write(text);
    return;
  }
  normaliseUrlExact(text, out);
}

void normaliseUrlExact(std::string_view text, Output& out) {
  std::size_t runStart = 0;
  auto flush = [&](std::size_t upTo) {
    if (upTo > runStart) out.write(text.substr(runStart, upTo - runStart));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // Addresses are nearly all plain bytes: pass over them first.
    i = findOutside(text, i, kUrlPlain);
    if (i == text.size()) break;
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      i += 3;
      continue;
    }
    if (c == '&' || c == '+') {
      // Kept by the URL rules, but not by the attribute around it.
      flush(i);
      out.write(c == '&' ? std::string_view("&amp;") : std::string_view("&#43;"));
      runStart = ++i;
      continue;
    }
    flush(i);
    writePercent(static_cast<unsigned char>(c), out);
    runStart = ++i;
  }
  flush(text.size());
}

void escapeQueryComponent(std::string_view text, Output& out) {
  std::size_t runStart = 0;
  for (std::size_t i = findOutside(text, 0, kQueryKeeps); i < text.size();
       i = findOutside(text, i + 1, kQueryKeeps)) {
    char c = text[i];
    if (i > runStart) out.write(text.substr(runStart, i - runStart));
    writePercent(static_cast<unsigned char>(c), out);
    runStart = i + 1;
  }
  if (text.size() > runStart) out.write(text.substr(runStart));
}

namespace {

// escapeValue with its looks for values with nothing to escape (kFast), or
// byte by byte throughout.
template <bool kFast>
void escapeWith(Escaper how, std::string_view text, Output& out) {
  switch (how) {
    case Escaper::kHtml:
      // Names and the like hold nothing to escape: one look, in line. An
      // empty value writes no piece, as the byte loop writes none.
      if (kFast && !text.empty() && findIn(text, 0, kHtmlSpecial) == text.size()) {
        out.write(text);
        return;
      }
      escapeHtml(text, out);
      return;
    case Escaper::kCss: {
      // A style value of letters, digits, blanks and "%" ("0deg 100% 67%")
      // stops neither the CSS filter nor the HTML escaping: one look at it
      // instead of the two passes.
      if (kFast && !text.empty() && findIn(text, 0, kCssLook | kHtmlSpecial) == text.size()) {
        out.write(text);
        return;
      }
      std::string scratch;
      escapeHtml(filterCss(text, scratch), out);
      return;
    }
    case Escaper::kUrlFilter:
      if (!safeUrlScheme(text)) text = "#ZgotmplZ";
      [[fallthrough]];
    case Escaper::kUrlPath:
      if (kFast) {
        normaliseUrl(text, out);
      } else {
        normaliseUrlExact(text, out);
      }
      return;
    case Escaper::kUrlQuery:
      escapeQueryComponent(text, out);
      return;
  }
}

}  // namespace

void escapeValue(Escaper how, std::string_view text, Output& out) {
  escapeWith<true>(how, text, out);
}

void escapeValueExact(Escaper how, std::string_view text, Output& out) {
  escapeWith<false>(how, text, out);
}

}  // namespace tallycard::tmpl
