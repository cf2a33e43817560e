/*
 * Checks the pure decision of how a response is framed: by a length, by chunks or by closing the
 * connection, and which header fields are added or dropped for it. Each case feeds one
 * FramingInput to decideFraming(), and summary() turns the resulting Framing into a short line of
 * words to compare with the expected one. No connection or handler is involved, so a case is fully
 * described by its row.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tallycard::http {
namespace {

// The decision in one line: what the head adds, drops, and how the body ends.
std::string summary(const Framing& f) {
  std::string out;
  // Adds a word only when its flag is on, with a space before all but the first, so a decision
  // with nothing set would give an empty string.
  const auto word = [&out](bool on, std::string_view text) {
    if (!on) return;
    if (!out.empty()) out += ' ';
    out += text;
  };
  // The order of these calls is the order of words in the expected strings, so moving one changes
  // every case that has both words.
  word(f.AddLength, "length=" + std::to_string(f.ContentLength));
  // -1 stands for no known length. "declared" reports the number in the decision, not that the
  // field is sent: with chunked beside a length, the line has both "declared=10" and "-length".
  word(!f.AddLength && f.ContentLength != -1, "declared=" + std::to_string(f.ContentLength));
  word(f.Chunked, "chunked");
  word(f.CloseAfter, "close-after");
  word(f.DetectType, "type");
  word(f.AddDate, "date");
  word(!f.Connection.empty(), "connection=" + std::string(f.Connection));
  word(f.LengthBesideCoding, "both-logged");
  word(f.DropContentType, "-type");
  word(f.DropContentLength, "-length");
  word(f.DropTransferEncoding, "-coding");
  word(f.DropConnection, "-connection");
  return out;
}

// A GET over HTTP/1.1 whose handler returned 29 body bytes and set nothing.
constexpr FramingInput kDone{.HandlerDone = true, .BufferedLength = 29, .HasBodyBytes = true};
// The same with its body past the response buffer.
constexpr FramingInput kOverflowed{.BufferedLength = 2048, .HasBodyBytes = true};

// A finished handler gives an exact length. An unfinished one gives chunks on HTTP/1.1, but on
// HTTP/1.0 the body can only end by closing, even if the client asked for keep-alive.
TEST(Framing, DecidesTheHeadFromRequestStatusAndFields) {
  const struct {
    std::string_view Name;
    // Members a case leaves out keep their defaults. BufferedLength and HasBodyBytes are set
    // separately, and only the latter leads to "type": the keep-alive case with 5 buffered bytes
    // leaves it out and expects no type detection.
    FramingInput In;
    // The full line is compared, so a flag that comes on unexpectedly fails the case too.
    std::string_view Want;
  } cases[] = {
      {"whole body known", kDone, "length=29 type date -coding"},
      {"empty body known", {.HandlerDone = true}, "length=0 date -coding"},
      {"body past the buffer", kOverflowed, "chunked type date -length"},
      {"http/1.0 past the buffer",
       {.Request = {.Http11 = false}, .BufferedLength = 2048, .HasBodyBytes = true},
       "close-after type date -coding -connection"},
      {"http/1.0 keep-alive, length known",
       {.Request = {.Http11 = false, .Wants10KeepAlive = true}, .HandlerDone = true, .BufferedLength = 5},
       "length=5 date connection=keep-alive -coding"},
      {"http/1.0 keep-alive past the buffer",
       {.Request = {.Http11 = false, .Wants10KeepAlive = true}, .BufferedLength = 2048},
       "close-after date -coding -connection"},
      {"head that wrote nothing", {.Request = {.Head = true}, .HandlerDone = true}, "date -coding"},
      {"head that wrote", {.Request = {.Head = true}, .HandlerDone = true, .BufferedLength = 29},
       "length=29 date -coding"},
      {"204 drops body fields", {.Status = 204, .HandlerDone = true, .HasBodyBytes = true},
       "date -length -coding"},
      {"304 drops the type too",
       {.Status = 304, .HandlerDone = true, .Fields = {.HasContentType = true}},
       "date -type -length -coding"},
      {"declared length", {.DeclaredLength = 10, .Fields = {.HasContentLength = true}},
       "declared=10 date -coding"},
      {"length beside chunked",
       {.DeclaredLength = 10, .Fields = {.TransferEncoding = "chunked", .HasContentLength = true}},
       "declared=10 chunked date both-logged -length -coding"},
      {"identity coding closes",
       {.BufferedLength = 2048, .Fields = {.TransferEncoding = "identity"}},
       "close-after date connection=close -coding -connection"},
      {"unknown coding kept beside chunks", {.BufferedLength = 2048, .Fields = {.TransferEncoding = "gzip"}},
       "chunked date -length"},
      {"client asked to close", {.Request = {.WantsClose = true}, .HandlerDone = true},
       "length=0 close-after date connection=close -coding -connection"},
      {"handler said close", {.HandlerDone = true, .Fields = {.Connection = "close", .HasConnection = true}},
       "length=0 close-after date -coding"},
      {"handler said keep-alive, body too large",
       {.Request = {.BodyTooLarge = true}, .HandlerDone = true,
        .Fields = {.Connection = "keep-alive", .HasConnection = true}},
       "length=0 close-after date connection=close -coding -connection"},
      {"unread continue body", {.Request = {.UnreadContinueBody = true}, .HandlerDone = true},
       "length=0 close-after date connection=close -coding -connection"},
      {"already closing", {.HandlerDone = true, .CloseAfter = true},
       "length=0 close-after date connection=close -coding -connection"},
      {"type and date set", {.HandlerDone = true, .HasBodyBytes = true,
                             .Fields = {.HasContentType = true, .HasDate = true}},
       "length=0 -coding"},
      {"encoded body is not sniffed",
       {.HandlerDone = true, .BufferedLength = 3, .HasBodyBytes = true, .Fields = {.HasContentEncoding = true}},
       "length=3 date -coding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(summary(decideFraming(c.In)), c.Want);
  }
}

}  // namespace
}  // namespace tallycard::http
