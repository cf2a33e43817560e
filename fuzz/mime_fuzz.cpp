// Loads arbitrary bytes as a glob file and as a type file and checks that
// every type the table hands out is fit to be a header value.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "http/mime.h"

using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkType(std::string_view type) {
  for (unsigned char c : type) check((c >= 0x20 && c != 0x7f) || c == '\t');
}

const std::string& scratchPath() {
  static const std::string path = "/tmp/tallycard_mime_fuzz." + std::to_string(::getpid());
  return path;
}

constexpr std::string_view kProbes[] = {".css", ".CSS", ".txt", ".ttf", ".html", ".a", ".", "", ".x-y"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  MimeTable globs({scratchPath()}, {});
  MimeTable types({scratchPath() + ".missing"}, {scratchPath()});
  for (std::string_view probe : kProbes) {
    checkType(globs.typeByExtension(probe));
    checkType(types.typeByExtension(probe));
  }
  // Built-ins survive any glob file.
  check(globs.typeByExtension(".css") == "text/css; charset=utf-8");
  // Every extension the input names, looked up both ways.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    std::size_t end = text.find_first_of(" \t\r\n:#", dot);
    std::string_view extension = text.substr(dot, end == std::string_view::npos ? end : end - dot);
    checkType(globs.typeByExtension(extension));
    checkType(types.typeByExtension(extension));
  }
  return 0;
}
