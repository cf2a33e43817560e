// Sends arbitrary decoded paths, raw paths, queries, methods and
// conditional headers through the static file route over the program's
// public tree, and checks that it never opens a path outside the tree,
// that every file answer carries exactly the bytes it announces, and that
// the clean-path fast checks agree with the cleaning.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "embed/trees.h"
#include "file_fakes.h"
#include "http/file_server.h"
#include "http/path.h"
#include "http/tree_file_system.h"
#include "recording_writer.h"

using namespace tallycard;
using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Checks every path the route asks for before the tree sees it.
class CheckedFileSystem final : public FileSystem {
 public:
  explicit CheckedFileSystem(const FileSystem& inner) : inner_(inner) {}
  FsOpenResult open(std::string_view path) const override {
    check(path == "." || (!path.empty() && path.front() != '/' && path.back() != '/'));
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view element = path.substr(start, end - start);
      check(path == "." || (!element.empty() && element != "." && element != ".."));
      start = end + 1;
    }
    return inner_.open(path);
  }

 private:
  const FileSystem& inner_;
};

// The clean-path checks that spare the common request a cleaned copy
// against the cleaning itself.
void checkCleanFastPaths(std::string_view path) {
  const std::string cleaned = cleanPath(path);
  std::string room;
  check(cleanPathIn(path, room) == cleaned);
  if (isCleanRooted(path)) check(cleaned == path || cleaned + "/" == path);
}

// Splits the input at NUL bytes into the request's parts.
std::vector<std::string_view> split(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t nul = input.find('\0');
    parts.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    input.remove_prefix(nul + 1);
  }
}

constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT"};
constexpr std::string_view kHeaderNames[] = {"Range", "If-Match", "If-None-Match", "If-Range", "If-Modified-Since"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TreeFileSystem tree(embed::publicContent());
  static const CheckedFileSystem files(tree);
  static const Handler handler = makeStaticHandler("/static/", files);
  if (size < 1) return 0;
  const std::vector<std::string_view> parts =
      split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  checkCleanFastPaths(parts[0]);
  checkCleanFastPaths("/" + std::string(parts[0]));

  Request request;
  request.Method = kMethods[data[0] & 3];
  // Mostly under the prefix, so that the tree is reached.
  request.Path = (data[0] & 4) != 0 ? std::string(parts[0]) : "/static/" + std::string(parts[0]);
  if (parts.size() > 1) request.RawPath = parts[1];
  if (parts.size() > 2) request.RawQuery = parts[2];
  for (std::size_t i = 3; i < parts.size() && i - 3 < std::size(kHeaderNames); ++i) {
    request.Headers.push_back(HeaderField{kHeaderNames[i - 3], parts[i]});
  }

  tallycard::testing::RecordingWriter response;
  handler(response, request);
  check(response.Status != 0);
  const int status = response.Status;
  if ((status == 200 || status == 206) && response.sentHas("Accept-Ranges")) {
    const std::string length(response.sent("Content-Length"));
    const std::size_t sent = request.Method == "HEAD" ? 0 : response.Body.size();
    if (request.Method != "HEAD") check(std::to_string(sent) == length);
  }
  if (status == 301) check(response.Body.empty() && !response.sent("Location").empty());
  return 0;
}
