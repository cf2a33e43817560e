// Parses arbitrary bytes as a request head and routes every complete one
// through the program's three patterns with handlers that do nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request_parser.h"
#include "http/router.h"

using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class NullWriter final : public ResponseWriter {
 public:
  HeaderMap& header() override { return header_; }
  void writeHeader(int status, std::source_location) override {
    if (Status == 0) Status = status;
  }
  void write(std::string_view bytes) override {
    if (Status == 0) Status = 200;
    Body.append(bytes);
  }
  void writeStatic(std::string_view bytes) override { write(bytes); }

  int Status = 0;
  std::string Body;

 private:
  HeaderMap header_;
};

const Router& routes() {
  static const Router* router = [] {
    auto* table = new Router;
    const Handler noop = [](ResponseWriter&, const Request&) {};
    table->handle("/static/", noop);
    table->handle("/hello", noop);
    table->handle("/", noop);
    return table;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const ParseResult result = parseRequest(input);
  if (result.Status != ParseStatus::kComplete) return 0;
  NullWriter writer;
  routes().serve(writer, result.Parsed);
  // Every answer of the router's own is a redirect, the 400 or the 404.
  check(writer.Status == 0 || writer.Status == 301 || writer.Status == 400 ||
        writer.Status == 404);
  if (writer.Status == 301) {
    const std::string_view location = writer.header().get("Location");
    check(!location.empty() && location.front() == '/');
    for (char c : location) check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
  }
  return 0;
}
