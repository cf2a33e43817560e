/*
 * Checks the content type detected from the first bytes of a body, against one table of samples
 * and expected types. The table is used twice: once for the type alone, and once to test the
 * deciding start that detectContent reports with it. That start is a promise that the type stays
 * the same whatever follows, so the second use cuts each sample there and puts other data behind
 * it. A new row in the table is thus covered by both tests.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace tallycard::http {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// One sample and the type it must get; Name appears in the trace of a failure.
struct SniffCase {
  std::string_view Name;
  // Owns its bytes and may hold zero bytes. A zero byte inside a literal is kept only with the s
  // suffix, since a plain literal is copied up to its first zero.
  std::string Data;
  std::string_view Want;
};

// A whole box of 28 bytes, 0x1C: four of size, "ftyp", the major brand "isom", four of version,
// then the compatible brands "isom", "iso2" and "mp41". Only the last of them makes it an MP4. The
// literal is split after the size because "\x1C" would otherwise take the "f" of "ftyp" as another
// hex digit.
const std::string kMp4Box("\x00\x00\x00\x1C" "ftypisom\x00\x00\x02\x00" "isomiso2mp41"sv);

// Near misses stand beside the hits to fix the limits of a rule. The box of 16 bytes with "mp41"
// at offset 12 is no MP4, because that place is the version and not a brand, while "mp42" at
// offset 8 counts. For the window, 506 blanks and the six characters of "<html>" fill exactly 512
// bytes and are HTML; with 507 blanks the ">" falls outside and the rest is plain text. The row
// with the binary byte in the tail is 29 bytes long, with that byte at index 27, past the first
// sixteen.
const SniffCase kSniffCases[] = {
    // Markup, after leading white space, in any case, ended by a blank or ">".
    {"doctype", "<!DOCTYPE html>\n<html lang=\"en\">", "text/html; charset=utf-8"},
    {"lower-case doctype after white space", "\t\n\x0c\r <!doctype html>", "text/html; charset=utf-8"},
    {"html tag", "<HtMl><body>", "text/html; charset=utf-8"},
    {"tag and blank", "<p class=x>", "text/html; charset=utf-8"},
    {"comment", "<!-- note -->", "text/html; charset=utf-8"},
    {"comment without blank", "<!--note-->", "text/plain; charset=utf-8"},
    {"tag without its end", "<b", "text/plain; charset=utf-8"},
    {"longer tag name", "<body2>", "text/plain; charset=utf-8"},
    {"unknown tag", "<span>x</span>", "text/plain; charset=utf-8"},
    {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
    {"xml in capitals", "<?XML version=\"1.0\"?>", "text/plain; charset=utf-8"},
    // Signatures at the very start only.
    {"pdf", "%PDF-1.7", "application/pdf"},
    {"pdf after a blank", " %PDF-1.7", "text/plain; charset=utf-8"},
    {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
    {"utf-16be mark", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
    {"utf-16le mark", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
    {"utf-8 mark", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
    {"utf-16 mark too short to count", "\xFE\xFF", "text/plain; charset=utf-8"},
    {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
    {"cursor", "\x00\x00\x02\x00"s, "image/x-icon"},
    {"bmp", "BM6\x00", "image/bmp"},
    {"gif87a", "GIF87a", "image/gif"},
    {"gif89a", "GIF89a\x01\x00", "image/gif"},
    {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 ", "image/webp"},
    {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
    {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
    {"aiff", "FORM\x00\x00\x00\x01" "AIFF"s, "audio/aiff"},
    {"mp3", "ID3\x03", "audio/mpeg"},
    {"ogg", "OggS\x00\x02"s, "application/ogg"},
    {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
    {"avi", "RIFF\x00\x00\x00\x00" "AVI LIST"s, "video/avi"},
    {"wave", "RIFF\x24\x08\x00\x00WAVEfmt "s, "audio/wave"},
    {"mp4 by compatible brand", kMp4Box, "video/mp4"},
    {"mp4 brand past the box", "\x00\x00\x00\x18" + kMp4Box.substr(4), "application/octet-stream"},
    {"mp4 by major brand", "\x00\x00\x00\x0C" "ftypmp42"s, "video/mp4"},
    {"mp4 brand only in the version field", "\x00\x00\x00\x10" "ftypisommp41"s,
     "application/octet-stream"},
    {"box longer than the data", "\x00\x00\x00\x20" "ftypmp42\x00\x00\x00\x00"s,
     "application/octet-stream"},
    {"box size not a multiple of four", "\x00\x00\x00\x0D" "ftypmp42\x00"s,
     "application/octet-stream"},
    {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
    {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
    {"truetype", "\x00\x01\x00\x00\x00\x10\x01\x00"s, "font/ttf"},
    {"opentype", "OTTO\x00\x0A"s, "font/otf"},
    {"font collection", "ttcf", "font/collection"},
    {"woff", "wOFF\x00\x01"s, "font/woff"},
    {"woff2", "wOF2\x00\x01"s, "font/woff2"},
    {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
    {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
    {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
    {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
    {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
    // Text or binary, judged from the first byte that is not white space.
    {"empty", "", "text/plain; charset=utf-8"},
    {"only white space", " \n\t", "text/plain; charset=utf-8"},
    {"the text route's reply", "This is temporary here, hello", "text/plain; charset=utf-8"},
    {"stylesheet", "*,:after,:before{box-sizing:border-box;border:0 solid #e5e7eb}\n",
     "text/plain; charset=utf-8"},
    {"utf-8 text", "caf\xC3\xA9 cr\xC3\xA8me", "text/plain; charset=utf-8"},
    {"escape byte is text", "\x1B[1m", "text/plain; charset=utf-8"},
    {"nul", "ab\x00"s, "application/octet-stream"},
    {"vertical tab", "a\x0B", "application/octet-stream"},
    {"byte 0x1f", "a\x1F", "application/octet-stream"},
    {"binary bytes", "\x01\x02\x03\x04", "application/octet-stream"},
    {"leading control bytes are not white space", "\x0B<html>", "application/octet-stream"},
    // Longer bodies are looked at sixteen bytes at a time, the last look
    // overlapping the one before: a binary byte counts wherever it falls,
    // and text's own control bytes never do.
    {"binary byte in the first sixteen", "abc\x01" + std::string(25, 'a'), "application/octet-stream"},
    {"binary byte in the overlapping tail", std::string(27, 'a') + "\x02" "b", "application/octet-stream"},
    {"binary byte last of thirty-two", std::string(31, 'a') + '\x00', "application/octet-stream"},
    {"control bytes of text in every look", "a\tb\nc\rd\x0C\x1B" + std::string(20, 'e') + "\n",
     "text/plain; charset=utf-8"},
    // Only the first 512 bytes count.
    {"binary byte past 512", std::string(512, 'a') + '\x00', "text/plain; charset=utf-8"},
    {"binary byte at 512", std::string(511, 'a') + '\x00', "application/octet-stream"},
    {"white space fills the window", std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
    {"tag cut by the window", std::string(507, ' ') + "<html>", "text/plain; charset=utf-8"},
    {"tag ending the window", std::string(506, ' ') + "<html>", "text/html; charset=utf-8"},
};

TEST(DetectContentType, Table) {
  for (const SniffCase& c : kSniffCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(detectContentType(c.Data), c.Want);
  }
}

// Where a start decided the type, any data that begins with it is
// detected the same, whatever follows; where none did, the start is 0.
TEST(DetectContent, DecidingStartHoldsWhateverFollows) {
  // Want counts the bytes up to the one that settles the type, with leading white space included.
  // "<!DOCTYPE html" is 14 bytes and its ">" makes 15; " \n<p " is 5 with the blank that ends the
  // tag. "<?xml" needs no such end, so a tab before it gives 6. Signatures and plain text report
  // 0, although a signature does settle the type.
  const struct {
    std::string_view Name;
    std::string Data;
    std::size_t Want;
  } kStarts[] = {
      {"doctype", "<!DOCTYPE html>\n<html>", 15},
      {"tag after white space", " \n<p class=x>", 5},
      {"comment", "<!-- a -->", 5},
      {"xml", "\t<?xml version", 6},
      {"tag ending the window", std::string(506, ' ') + "<html>", 512},
      {"text", "hello", 0},
      {"signature", "%PDF-1.7", 0},
      {"unknown tag", "<span>", 0},
  };
  for (const auto& c : kStarts) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(detectContent(c.Data).DecidingStart, c.Want);
  }
  // The tails are chosen to pull the type elsewhere: 600 binary bytes reach past the window after
  // a short start, and others begin like XML, PDF or HTML.
  const std::string kTails[] = {"", "\x00", std::string(600, '\x01'), "<?xml", "%PDF-", " <html>"};
  for (const SniffCase& c : kSniffCases) {
    SCOPED_TRACE(c.Name);
    const Detection detected = detectContent(c.Data);
    // Both functions are held to the same table, so they cannot drift apart on a sample.
    EXPECT_EQ(detected.Type, c.Want);
    // Zero means that nothing is promised about longer data, so there is no start to test. Plain
    // text, for one, turns binary as soon as a binary byte follows.
    if (detected.DecidingStart == 0) continue;
    // A start longer than the sample would make substr return the whole sample and hide the wrong
    // length, so the loop must not run then.
    ASSERT_LE(detected.DecidingStart, c.Data.size());
    for (const std::string& tail : kTails) {
      // What followed the start in the sample is dropped, so the type has to come from the start
      // alone. "<HtMl><body>", for example, is cut to "<HtMl>" if its start is 6, and must stay
      // HTML before "%PDF-".
      EXPECT_EQ(detectContentType(c.Data.substr(0, detected.DecidingStart) + tail), c.Want);
    }
  }
}

// Only the first 512 bytes count: a binary byte at the last of them
// makes data binary, one past them does not.
TEST(DetectContentType, LooksAtTheFirst512Bytes) {
  EXPECT_EQ(detectContentType(std::string(512, 'a')), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string(512, 'a') + '\x00'), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string(511, 'a') + '\x00'), "application/octet-stream");
}

}  // namespace
}  // namespace tallycard::http
