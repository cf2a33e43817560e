// Parses arbitrary bytes as a request head and checks what must hold for
// every outcome: views inside the input, the limit, the same result for a
// head cut short, the decoded path against its plain encoding, and the
// same result parsed into the last input's result.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/path.h"
#include "http/request_parser.h"

using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::string_view view, std::string_view input) {
  return view.empty() ||
         (view.data() >= input.data() && view.data() + view.size() <= input.data() + input.size());
}

// The plain encoding, except that the marks a raw path may spell literally
// are escaped as well.
std::string escapedMarks(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : raw) {
    if (std::string_view("!'()*[]").find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool sameResult(const ParseResult& a, const ParseResult& b) {
  const Request& x = a.Parsed;
  const Request& y = b.Parsed;
  if (a.Status != b.Status || a.Cause != b.Cause || a.Consumed != b.Consumed ||
      a.Body.Kind != b.Body.Kind || a.Body.Length != b.Body.Length || a.WantsClose != b.WantsClose ||
      a.Wants10KeepAlive != b.Wants10KeepAlive || a.ExpectsContinue != b.ExpectsContinue ||
      a.CloseAfter != b.CloseAfter || x.Method != y.Method || x.Target != y.Target ||
      x.Path != y.Path || x.RawPath != y.RawPath || x.RawQuery != y.RawQuery ||
      x.ProtoMajor != y.ProtoMajor || x.ProtoMinor != y.ProtoMinor || x.RemoteAddr != y.RemoteAddr ||
      x.Headers.size() != y.Headers.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.Headers.size(); ++i) {
    if (x.Headers[i].Name != y.Headers[i].Name || x.Headers[i].Value != y.Headers[i].Value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const ParseResult result = parseRequest(input);
  // Holds the result of the input before: none of it may show.
  static ParseResult reused;
  parseRequest(input, reused);
  check(sameResult(reused, result));
  check(sameResult(parseRequestGeneral(input), result));
  check(fixedResponse(result.Status).empty() ==
        (result.Status == ParseStatus::kComplete || result.Status == ParseStatus::kIncomplete));

  if (result.Status == ParseStatus::kComplete) {
    check(result.Consumed > 0 && result.Consumed <= input.size() && result.Consumed <= kHeaderLimit);
    const Request& request = result.Parsed;
    check(!request.Method.empty() && inside(request.Method, input));
    check(inside(request.Target, input) && inside(request.RawPath, input) &&
          inside(request.RawQuery, input));
    for (const HeaderField& field : request.Headers) {
      check(!field.Name.empty() && inside(field.Name, input) && inside(field.Value, input));
    }
    // The head alone parses the same.
    const ParseResult alone = parseRequest(input.substr(0, result.Consumed));
    check(alone.Status == ParseStatus::kComplete && alone.Consumed == result.Consumed);
    check(alone.Parsed.Path == request.Path && alone.Parsed.Headers.size() == request.Headers.size());
    // An origin-form path is either its own plain encoding or kept raw.
    if (request.Target.front() == '/') {
      std::string_view raw = request.Target.substr(0, request.Target.find_first_of("?#"));
      check(request.RawPath.empty() || request.RawPath == raw);
      check((escapePath(request.Path) == escapedMarks(raw)) == request.RawPath.empty());
    }
  }
  // Cut short anywhere, the head is still being read or fails the same way.
  if (size > 0) {
    const std::size_t end = result.Status == ParseStatus::kComplete ? result.Consumed : size;
    const std::size_t cut = data[0] % end;
    const ParseStatus shorter = parseRequest(input.substr(0, cut)).Status;
    check(shorter == ParseStatus::kIncomplete ||
          (result.Status != ParseStatus::kComplete && shorter == result.Status));
  }
  return 0;
}
