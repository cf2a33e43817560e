/*
 * Turns arbitrary bytes into quoted text. quote walks its input once: bytes below 0x80 are settled
 * by a switch, while the rest go through decodeUtf8, whose result is copied or written by
 * appendHex. A width of zero sends the lead byte alone to a hex escape, so malformed input never
 * stops the walk.
 */
#include "text/quote.h"

#include "text/ascii.h"
#include "text/printable.h"

namespace tallycard::text {
namespace {

struct Decoded {
  char32_t CodePoint = 0;
  std::size_t Width = 0;  // 0: the byte at the start is not valid UTF-8
};

// Decodes the sequence that starts `text`, refusing overlong forms,
// surrogates and code points past U+10FFFF.
Decoded decodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t width = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    cp = lead & 0x0F;
    // A lower second byte would encode a value under 0x800, which fits two bytes; after 0xED, one
    // above 0x9F would give a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  // Must precede the loop, which reads up to `width` bytes unchecked.
  if (text.size() < width) return {};
  for (std::size_t i = 1; i < width; ++i) {
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (b < min || b > max) return {};
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, width};
}

// Highest digit first, zero-padded: four digits shift by 12, 8, 4, 0.
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kLowerHexDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      // `continue` here resumes the while loop; only `default` reaches the range check below.
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c >= 0x20 && c != 0x7F) {
        out.push_back(static_cast<char>(c));
      } else {
        out += "\\x";
        appendHex(out, c, 2);
      }
      continue;
    }
    const Decoded d = decodeUtf8(text.substr(i));
    if (d.Width == 0) {
      out += "\\x";
      appendHex(out, c, 2);
      // Skips one byte only, so the next gets its own chance: E2 41 becomes \xe2A.
      ++i;
      continue;
    }
    if (isPrintable(d.CodePoint)) {
      out.append(text.substr(i, d.Width));
    } else if (d.CodePoint < 0x10000) {
      out += "\\u";
      appendHex(out, d.CodePoint, 4);
    } else {
      out += "\\U";
      appendHex(out, d.CodePoint, 8);
    }
    i += d.Width;
  }
  out.push_back('"');
  return out;
}

}  // namespace tallycard::text
