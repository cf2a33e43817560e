#include "embed/utf8.h"

#include <cstdint>
#include <cstring>

namespace tallycard::embed {

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool asciiWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

Utf8Unit decodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t width = 0;
  std::int32_t codePoint = 0;
  std::int32_t lowest = 0;  // below this the form is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, codePoint = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, codePoint = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, codePoint = lead & 0x07, lowest = 0x10000;
  } else {
    return {kInvalidCodePoint, 1};
  }
  if (text.size() - at < width) return {kInvalidCodePoint, 1};
  for (std::size_t i = 1; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!continuation(byte)) return {kInvalidCodePoint, 1};
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  if (codePoint < lowest || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {kInvalidCodePoint, 1};
  }
  return {codePoint, width};
}

bool validUtf8(std::string_view text) {
  bool tailLooked = false;
  for (std::size_t at = 0; at < text.size();) {
    // Paths and names are nearly always ASCII: eight bytes at a time while
    // none has its top bit set, and the short rest as the last eight bytes
    // (some of them checked already) in one look.
    if (text.size() - at >= 8) {
      if (asciiWord(text.data() + at)) {
        at += 8;
        continue;
      }
    } else if (!tailLooked && text.size() >= 8) {
      tailLooked = true;
      if (asciiWord(text.data() + text.size() - 8)) return true;
    }
    const Utf8Unit unit = decodeUtf8(text, at);
    if (unit.CodePoint == kInvalidCodePoint) return false;
    at += unit.Width;
  }
  return true;
}

}  // namespace tallycard::embed
