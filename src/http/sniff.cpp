#include "http/sniff.h"

#include "text/byte_scan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tallycard::http {

namespace {

bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// A markup start: the letters of `tag` in either case, then a blank or ">".
bool matchesTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    const auto want = static_cast<unsigned char>(tag[i]);
    if (want >= 'A' && want <= 'Z') c &= 0xDF;
    if (c != want) return false;
  }
  const char after = data[tag.size()];
  return after == ' ' || after == '>';
}

struct Signature {
  std::string_view Pattern;
  std::string_view Mask;  // empty: every byte of Pattern must match
  std::string_view Type;
};

using namespace std::string_view_literals;

// Byte signatures at the very start, in the order they are tried.
constexpr Signature kSignatures[] = {
    {"%PDF-"sv, {}, "application/pdf"sv},
    {"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    {"BM"sv, {}, "image/bmp"sv},
    {"GIF87a"sv, {}, "image/gif"sv},
    {"GIF89a"sv, {}, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"sv},
    {"ID3"sv, {}, "audio/mpeg"sv},
    {"OggS\x00"sv, {}, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"sv},
};

// After the MP4 rule, which sits between the two tables.
constexpr Signature kLaterSignatures[] = {
    {"\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},
    // Thirty-four bytes of anything, then "LP".
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"sv},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    {"OTTO"sv, {}, "font/otf"sv},
    {"ttcf"sv, {}, "font/collection"sv},
    {"wOFF"sv, {}, "font/woff"sv},
    {"wOF2"sv, {}, "font/woff2"sv},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    {"PK\x03\x04"sv, {}, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
    {"\x00" "asm"sv, {}, "application/wasm"sv},
};

// The bytes that some signature (all but the font rule, which starts with
// anything) begins with: most bodies rule every signature out with one look.
constexpr std::array<bool, 256> kSignatureStarts = [] {
  std::array<bool, 256> starts{};
  for (const Signature& signature : kSignatures) {
    starts[static_cast<unsigned char>(signature.Pattern[0])] = true;
  }
  for (const Signature& signature : kLaterSignatures) {
    if (signature.Mask.empty()) starts[static_cast<unsigned char>(signature.Pattern[0])] = true;
  }
  return starts;
}();

constexpr std::array<bool, 256> kBinaryBytes = [] {
  std::array<bool, 256> binary{};
  for (unsigned c = 0; c < 256; ++c) {
    binary[c] = c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
  }
  return binary;
}();

bool isBinaryByte(char c) { return kBinaryBytes[static_cast<unsigned char>(c)]; }

// Whether `body` holds a byte that marks binary data. Sixteen bytes at a
// look: text seldom holds a control byte, so a look that finds none of
// 0x00-0x1F clears its sixteen bytes at once, and a short body such as
// /hello's takes two looks, the second overlapping the first, instead of
// a table lookup per byte.
bool hasBinaryByte(std::string_view body) {
  const char* const data = body.data();
  const std::size_t size = body.size();
  auto anyIn = [data](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (isBinaryByte(data[i])) return true;
    }
    return false;
  };
  if (size >= 16) {
    // Some byte of the sixteen at `at` is at most 0x1F.
    auto control = [data](std::size_t at) { return text::scans::anyAtMost(data + at, 0x1F); };
    std::size_t at = 0;
    for (; size - at >= 16; at += 16) {
      if (control(at) && anyIn(at, at + 16)) return true;
    }
    return at < size && control(size - 16) && anyIn(at, size);
  }
  return anyIn(0, size);
}

bool matches(std::string_view data, const Signature& signature) {
  if (data.size() < signature.Pattern.size()) return false;
  if (signature.Mask.empty()) return data.substr(0, signature.Pattern.size()) == signature.Pattern;
  for (std::size_t i = 0; i < signature.Pattern.size(); ++i) {
    const auto masked = static_cast<unsigned char>(data[i] & signature.Mask[i]);
    if (masked != static_cast<unsigned char>(signature.Pattern[i])) return false;
  }
  return true;
}

std::uint32_t bigEndian32(std::string_view data) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[3]));
}

// An ISO media file: an "ftyp" box whose major brand, or one of whose
// compatible brands, starts with "mp4".
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t boxSize = bigEndian32(data);
  if (boxSize < 12 || boxSize % 4 != 0 || data.size() < boxSize) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at < boxSize; at += 4) {
    if (at == 12) continue;  // the major brand's version, not a brand
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view detectContentType(std::string_view data) { return detectContent(data).Type; }

Detection detectContent(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

  std::size_t firstNonWhitespace = 0;
  while (firstNonWhitespace < data.size() &&
         isWhitespace(static_cast<unsigned char>(data[firstNonWhitespace]))) {
    ++firstNonWhitespace;
  }
  const std::string_view markup = data.substr(firstNonWhitespace);
  if (!markup.empty() && markup.front() == '<') {
    static constexpr std::string_view kHtmlTags[] = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
    };
    // A tag decides by its letters and the byte after them: no tag tried
    // before it agrees with those, so what follows cannot change the type.
    for (std::string_view tag : kHtmlTags) {
      if (matchesTag(markup, tag)) {
        return {"text/html; charset=utf-8", firstNonWhitespace + tag.size() + 1};
      }
    }
    constexpr std::string_view kXml = "<?xml";
    if (markup.substr(0, kXml.size()) == kXml) {
      return {"text/xml; charset=utf-8", firstNonWhitespace + kXml.size()};
    }
  }

  const bool mayHaveSignature =
      !data.empty() && kSignatureStarts[static_cast<unsigned char>(data.front())];
  if (mayHaveSignature) {
    for (const Signature& signature : kSignatures) {
      if (matches(data, signature)) return {signature.Type, 0};
    }
  }
  if (isMp4(data)) return {"video/mp4", 0};
  for (const Signature& signature : kLaterSignatures) {
    if ((mayHaveSignature || !signature.Mask.empty()) && matches(data, signature)) {
      return {signature.Type, 0};
    }
  }

  return {hasBinaryByte(markup) ? "application/octet-stream" : "text/plain; charset=utf-8", 0};
}

}  // namespace tallycard::http
