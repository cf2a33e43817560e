// Drives the response writer with random handler behaviour and checks that
// what it would send is always one well-framed answer: header lines that
// cannot be split, a body that matches its framing, nothing for HEAD; and
// that a worker's last response, kept from input to input and reused
// for the same input again, changes no byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/abort.h"
#include "http/last_response.h"
#include "http/response.h"

namespace {

using tallycard::http::HandlerAbort;
using tallycard::http::LastResponse;
using tallycard::http::Response;
using tallycard::http::ResponseFacts;
using tallycard::http::ConnectionOutput;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  // Gives 0 once the input has run out, so a step that starts on the last byte still gets defined
  // operands.
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t most) {
    const std::size_t n = std::min<std::size_t>(byte() % (most + 1), size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::string_view kNames[] = {
    "Content-Length", "content-type", "Transfer-Encoding", "Connection", "Date",
    "Content-Encoding", "X-A", "bad name", "Location", "etag",
};
constexpr std::string_view kValues[] = {
    "0", "5", "3000", "chunked", "identity", "close", "keep-alive", "gzip", "x\r\ny: z", "-1",
};
constexpr int kCodes[] = {200, 204, 206, 299, 301, 304, 400, 404, 500, 101, 103, 100, 42, 1000};

// The text is built once and not freed, so views into it stay valid however long the output holds
// them.
const std::string& staticBytes() {
  static const std::string* const bytes = [] {
    auto* text = new std::string;
    for (int i = 0; i < 9000; ++i) text->push_back(static_cast<char>('a' + i % 26));
    return text;
  }();
  return *bytes;
}

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "response_fuzz: %s\n", why);
  __builtin_trap();
}

// Reads lower-case hex only: "1f4" goes 1, 31, 500. Empty text, more than eight digits or any
// other character clears ok, and the value then means nothing.
std::size_t parseHex(std::string_view text, bool& ok) {
  std::size_t value = 0;
  ok = !text.empty() && text.size() <= 8;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) ok = false;
    value = value * 16 + static_cast<std::size_t>(digit < 0 ? 0 : digit);
  }
  return value;
}

// What one run of the handler behaviour sent, and what the checks need.
struct Played {
  ResponseFacts Facts;
  std::string Out;              // every byte queued, in order
  bool Aborted = false;
  bool CloseAfter = false;
  std::string Written;          // what the handler wrote, in order
  bool DeclaredLength = false;  // a declared length may cut writes off
};

Played play(const std::uint8_t* data, std::size_t size, LastResponse* lastAnswer) {
  Input input(data, size);
  const std::uint8_t flags = input.byte();
  Played played;
  ResponseFacts& facts = played.Facts;
  facts.Request.Head = flags & 1;
  facts.Request.Http11 = !(flags & 2);
  facts.Request.WantsClose = flags & 4;
  facts.Request.Wants10KeepAlive = !facts.Request.Http11 && (flags & 8);
  facts.Request.UnreadContinueBody = flags & 16;
  facts.Request.BodyTooLarge = flags & 32;
  facts.Date = "Sun, 20 Dec 2026 05:42:04 GMT";
  facts.LastAnswer = lastAnswer;

  ConnectionOutput output;
  Response response(output, facts);
  std::string& written = played.Written;
  std::string sent;  // what left the output before the end
  bool& aborted = played.Aborted;
  bool& declaredLength = played.DeclaredLength;
  while (!input.empty() && !aborted) {
    switch (input.byte() % 8) {
      case 0: {
        const std::string_view name = kNames[input.byte() % 10];
        const std::string_view value = kValues[input.byte() % 10];
        if (name == "Content-Length") declaredLength = true;
        response.header().set(name, std::string(value));
        break;
      }
      case 1:
        response.header().add(input.bytes(8), input.bytes(12));
        break;
      case 2:
        response.header().del(kNames[input.byte() % 10]);
        break;
      case 3:
        try {
          response.writeHeader(kCodes[input.byte() % 14]);
        } catch (const HandlerAbort&) {
          aborted = true;
        }
        break;
      case 4: {
        const std::size_t n = static_cast<std::size_t>(input.byte()) * 23;
        const std::string bytes(n, static_cast<char>('A' + n % 26));
        response.write(bytes);
        written += bytes;
        break;
      }
      case 5: {
        const std::string& all = staticBytes();
        const std::size_t from = input.byte() * 17u;
        const std::size_t n = input.byte() * 29u;
        response.writeStatic(std::string_view(all).substr(from, n));
        written += std::string_view(all).substr(from, n);
        break;
      }
      case 6:
        response.write(input.bytes(64));
        written += "?";  // marks content that is not checked byte for byte
        break;
      case 7:
        // The connection sends what is queued so far, as it does while an
        // answer waits for a request body or its source.
        sent += output.flatten();
        output.clear();
        break;
    }
  }
  if (aborted) {
    response.dropBuffered();
  } else {
    response.finish();
    played.CloseAfter = response.closeAfter();
  }
  played.Out = sent + output.flatten();
  return played;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Played played = play(data, size, nullptr);
  // Kept across inputs, as a worker keeps it across its answers: the
  // second run of this input follows one just like it.
  static LastResponse lastAnswer;
  for (int round = 0; round < 2; ++round) {
    const Played again = play(data, size, &lastAnswer);
    if (again.Out != played.Out || again.CloseAfter != played.CloseAfter) {
      fail("the last response kept changed the bytes");
    }
  }
  if (played.Aborted) return 0;
  const ResponseFacts& facts = played.Facts;
  const std::string& written = played.Written;
  std::string_view rest = played.Out;

  // Interim answers first, then the final one.
  std::string_view head;
  int status = 0;
  for (;;) {
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos || !rest.starts_with("HTTP/1.1 ")) fail("no head");
    head = rest.substr(0, end + 2);
    rest.remove_prefix(end + 4);
    status = std::atoi(std::string(head.substr(9, 3)).c_str());
    if (status < 100 || status > 999) fail("status");
    if (status < 200 && status != 101) continue;
    break;
  }
  // Every header line is one line: "Name: value" without stray breaks.
  std::size_t contentLength = 0;
  bool hasLength = false, chunked = false, closeSaid = false;
  for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      fail("broken line");
    }
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) fail("no colon");
    for (char c : line.substr(0, colon)) {
      if (c == ' ' || c == ':' || static_cast<unsigned char>(c) < 0x21) fail("bad name");
    }
    const std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
    if (name == "Content-Length") {
      hasLength = true;
      contentLength = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
    if (name == "Transfer-Encoding" && value == "chunked") chunked = true;
    if (name == "Connection" && value == "close") closeSaid = true;
  }
  if (chunked && hasLength) fail("both length and chunks");
  const bool noBody =
      facts.Request.Head || status == 204 || status == 304 || (status >= 100 && status < 200);
  if (noBody) {
    if (!rest.empty()) fail("body where none may be");
    return 0;
  }
  std::string body;
  if (chunked) {
    for (;;) {
      const std::size_t end = rest.find("\r\n");
      if (end == std::string_view::npos) fail("chunk size");
      bool ok = false;
      const std::size_t n = parseHex(rest.substr(0, end), ok);
      if (!ok) fail("chunk size text");
      rest.remove_prefix(end + 2);
      if (n == 0) {
        if (rest != "\r\n") fail("chunked end");
        break;
      }
      if (rest.size() < n + 2 || rest.substr(n, 2) != "\r\n") fail("chunk data");
      body += rest.substr(0, n);
      rest.remove_prefix(n + 2);
    }
  } else {
    body = std::string(rest);
    // A length that the body does not meet must close the connection.
    if (hasLength && body.size() != contentLength && !played.CloseAfter) fail("short body kept open");
    if (!hasLength && !played.CloseAfter) fail("unframed body kept open");
  }
  if (closeSaid && !played.CloseAfter) fail("said close, stays open");
  // The body is what was written.
  if (written.find('?') == std::string::npos && !played.DeclaredLength && body != written) {
    fail("body differs");
  }
  return 0;
}
