#include "http/wire_head.h"

#include "http/status.h"
#include "text/ascii.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tallycard::http {

namespace {

void appendNumber(ByteArena& out, std::uint64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void appendStatusLine(ByteArena& out, int status) {
  // The line nearly every response has, in one piece.
  if (status == 200) {
    out += "HTTP/1.1 200 OK\r\n";
    return;
  }
  out += "HTTP/1.1 ";
  const std::string_view text = statusText(status);
  appendNumber(out, static_cast<std::uint64_t>(status));
  if (!text.empty()) {
    out += ' ';
    out += text;
  } else {
    out += " status code ";
    appendNumber(out, static_cast<std::uint64_t>(status));
  }
  out += "\r\n";
}

// A value as it may go on the wire: line breaks become blanks (a value can
// never start a header of its own), blanks around it are dropped.
void appendHeaderValue(ByteArena& out, std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  const std::size_t from = out.size();
  out += value;
  char* bytes = out.data();
  for (std::size_t i = from; i < out.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') bytes[i] = ' ';
  }
}

void appendFields(ByteArena& out, const HeaderMap& header, bool skipFraming) {
  for (const auto& [key, value] : header.fields()) {
    // Names that are no token cannot be written; there is nobody to tell.
    if (!text::isToken(key)) continue;
    if (skipFraming && (key == "Content-Length" || key == "Transfer-Encoding")) continue;
    out += key;
    out += ": ";
    appendHeaderValue(out, value);
    out += "\r\n";
  }
}

// The fields the server adds to a head, laid out in room taken once:
// appended one by one, each of a dozen small pieces would check and grow
// the arena on its own.
class ServerFields {
 public:
  void add(std::string_view name, std::string_view value) {
    fields_[count_++] = {name, value};
    size_ += name.size() + value.size() + 4;  // ": " and the line end
  }
  // Appends the fields and the empty line that ends the head.
  void appendTo(ByteArena& out) const {
    char* at = out.extend(size_ + 2);
    for (std::size_t i = 0; i < count_; ++i) {
      at = put(at, fields_[i].first);
      at = put(at, ": ");
      at = put(at, fields_[i].second);
      at = put(at, "\r\n");
    }
    put(at, "\r\n");
  }

 private:
  static char* put(char* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
  }

  // Date, Content-Length, Content-Type, Connection, Transfer-Encoding.
  std::array<std::pair<std::string_view, std::string_view>, 5> fields_;
  std::size_t count_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

void appendHead(ByteArena& arena, int status, const HeaderMap& fields, const Framing& framing,
                std::string_view contentType, std::string_view date) {
  appendStatusLine(arena, status);
  appendFields(arena, fields, false);
  ServerFields added;
  if (framing.AddDate) added.add("Date", date);
  char digits[24];
  if (framing.AddLength) {
    const auto end = std::to_chars(digits, digits + sizeof digits,
                                   static_cast<std::uint64_t>(framing.ContentLength)).ptr;
    added.add("Content-Length", {digits, static_cast<std::size_t>(end - digits)});
  }
  if (!contentType.empty()) added.add("Content-Type", contentType);
  if (!framing.Connection.empty()) added.add("Connection", framing.Connection);
  if (framing.Chunked) added.add("Transfer-Encoding", "chunked");
  added.appendTo(arena);
}

void appendInterimHead(ByteArena& arena, int status, const HeaderMap& fields) {
  appendStatusLine(arena, status);
  appendFields(arena, fields, true);
  arena += "\r\n";
}

}  // namespace tallycard::http
