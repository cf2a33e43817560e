// Content detection's deciding start, and the last response found by it:
// data that begins with the bytes that decided a type is detected the
// same whatever follows, and a kept response is found by those bytes
// (find) wherever it is by every sniffed byte (findComparingAll), and
// only for a body of the kept type.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "http/framing.h"
#include "http/header_map.h"
#include "http/last_response.h"
#include "http/sniff.h"

namespace {

using tallycard::http::detectContent;
using tallycard::http::detectContentType;
using tallycard::http::Detection;
using tallycard::http::Framing;
using tallycard::http::HeaderMap;
using tallycard::http::kSniffLength;
using tallycard::http::LastResponse;
using tallycard::http::ResponseKey;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "sniff_fuzz: %s\n", why);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes split the rest: the kept body, then another.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = (data[0] | static_cast<std::size_t>(data[1]) << 8) % (rest.size() + 1);
  const std::string_view kept = rest.substr(0, split);
  const std::string_view other = rest.substr(split);

  const Detection detected = detectContent(kept);
  if (detected.Type != detectContentType(kept)) fail("two answers for one body");
  if (detected.DecidingStart > kept.size() || detected.DecidingStart > kSniffLength) {
    fail("deciding start past the bytes looked at");
  }
  std::string joined(kept.substr(0, detected.DecidingStart));
  joined += other;
  if (detected.DecidingStart > 0 && detectContentType(joined) != detected.Type) {
    fail("the bytes after the deciding start changed the type");
  }

  LastResponse last;
  const ResponseKey key{};
  const HeaderMap fields;
  constexpr std::string_view kDate = "Sun, 20 Dec 2026 05:42:04 GMT";
  Framing framing;
  framing.DetectType = true;
  last.keepInput(key, fields, kDate, kept.substr(0, kSniffLength), detected.DecidingStart, framing);
  last.keepHead("HTTP/1.1 200 OK\r\n\r\n");
  for (const std::string_view body : {other, std::string_view(joined), kept}) {
    const std::string_view sniffed = body.substr(0, kSniffLength);
    const bool byStart = last.find(key, fields, kDate, sniffed) != nullptr;
    const bool byAll = last.findComparingAll(key, fields, kDate, sniffed) != nullptr;
    if (byAll && !byStart) fail("find misses a body the same in every sniffed byte");
    if (byStart && detectContentType(sniffed) != detected.Type) fail("find takes a body of another type");
  }
  if (last.find(key, fields, kDate, kept.substr(0, kSniffLength)) == nullptr) fail("kept body not found");
  return 0;
}
