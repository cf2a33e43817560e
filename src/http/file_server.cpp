#include "http/file_server.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "http/conditional.h"
#include "http/field_names.h"
#include "http/mime.h"
#include "http/multipart.h"
#include "http/path.h"
#include "http/ranges.h"
#include "http/sniff.h"
#include "log/logger.h"

namespace tallycard::http {

namespace {

// The leading slash makes the suffix test match a whole path element: "/docs/index.html" matches,
// "/docs/myindex.html" does not.
constexpr std::string_view kIndexPage = "/index.html";

void writeFsError(ResponseWriter& response, FsStatus status) {
  switch (status) {
    case FsStatus::kNotExist:
      writeError(response, "404 page not found", 404);
      return;
    case FsStatus::kPermission:
      writeError(response, "403 Forbidden", 403);
      return;
    case FsStatus::kOther:
    case FsStatus::kOk:  // not a failure; answered as the unknown one
      writeError(response, "500 Internal Server Error", 500);
      return;
  }
}

// A relative target keeps the prefix, since the client resolves it against
// the URL it asked for.
void redirect(ResponseWriter& response, const Request& request, std::string target) {
  if (!request.RawQuery.empty()) {
    target += '?';
    target += request.RawQuery;
  }
  response.header().set(field::kLocation, std::move(target));
  response.writeHeader(301);
}

// The last element of a slash-separated path, trailing slashes ignored;
// "/" when nothing else is left.
std::string_view lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "/a/b/" has become "/a/b" by now, and leaves "b".
  if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.empty() ? std::string_view("/") : path;
}

// The part of the name from its last "." on, or "".
std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// "/" is the root "."; other tree paths lose their leading slash.
std::string_view treePath(std::string_view cleaned) { return cleaned == "/" ? std::string_view(".") : cleaned.substr(1); }

std::string_view bytesOf(std::string_view content, std::int64_t offset, std::int64_t length) {
  const auto start = static_cast<std::size_t>(offset);
  // substr throws when it starts past the end, so that case gives an empty view; a length that
  // reaches too far is cut by substr itself.
  if (start > content.size()) return {};
  return content.substr(start, static_cast<std::size_t>(length));
}

void listDirectory(ResponseWriter& response, FsFile& directory) {
  FsListResult listed = directory.readDir();
  if (listed.Status != FsStatus::kOk) {
    log::processLogger().print("http: error reading directory: " + listed.Message);
    writeError(response, "Error reading directory", 500);
    return;
  }
  std::vector<FsInfo>& entries = listed.Entries;
  std::sort(entries.begin(), entries.end(), [](const FsInfo& a, const FsInfo& b) { return a.Name < b.Name; });
  std::string body = "<pre>\n";
  for (const FsInfo& entry : entries) {
    std::string name(entry.Name);
    if (entry.IsDir) name += '/';
    std::string link = escapePath(name);
    // A first element with ":" would read as a scheme.
    if (std::string_view(name).substr(0, name.find('/')).find(':') != std::string_view::npos) {
      link.insert(0, "./");
    }
    body += "<a href=\"";
    body += link;
    body += "\">";
    body += htmlEscape(name);
    body += "</a>\n";
  }
  body += "</pre>\n";
  response.header().set(field::kContentType, "text/html; charset=utf-8");
  response.write(body);
}

// Reads the first bytes of the file for content detection, then goes back
// to the start. Returns "" when the seek back fails.
std::string_view detectType(FsFile& file) {
  std::array<char, kSniffLength> buffer;
  std::size_t filled = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // nothing more comes. Only the filled part is looked at, since the buffer starts out unset.
  while (filled < buffer.size()) {
    FsReadResult got = file.read(std::span<char>(buffer).subspan(filled));
    if (got.Status != FsStatus::kOk || got.EndOfData || got.Count == 0) break;
    filled += got.Count;
  }
  std::string_view type = detectContentType(std::string_view(buffer.data(), filled));
  if (file.seek(0).Status != FsStatus::kOk) return {};
  return type;
}

void serveFile(ResponseWriter& response, const Request& request, FsFile& file, const FsInfo& info) {
  PreconditionResult preconditions = checkPreconditions(request);
  switch (preconditions.Outcome) {
    case Precondition::kProceed:
      break;
    case Precondition::kNotModified:
      writeNotModified(response);
      return;
    case Precondition::kFailed:
      response.writeHeader(412);
      return;
  }

  HeaderMap& header = response.header();
  // The fields are set in key order at the end, each one appended: a set
  // within the sorted list would move every field after it.
  std::string presetType;
  std::string_view type;
  if (header.has(field::kContentType)) {
    presetType = header.get(field::kContentType);
    type = presetType;
  } else {
    type = typeByExtension(extensionOf(info.Name));
    if (type.empty()) {
      type = detectType(file);
      if (type.empty()) {
        writeError(response, "seeker can't seek", 500);
        return;
      }
    }
  }

  const std::int64_t size = info.Size;
  if (size < 0) {
    writeError(response, "negative content size computed", 500);
    return;
  }

  RangeParse parsed = parseRange(preconditions.Range, size);
  switch (parsed.Status) {
    case RangeStatus::kOk:
      break;
    case RangeStatus::kNoOverlap:
      // Clients that send a Range with every request still get an empty
      // file, whole.
      if (size == 0) {
        parsed.Ranges.clear();
        break;
      }
      header.set(field::kContentRange, "bytes */" + std::to_string(size));
      writeError(response, kNoOverlapText, 416);
      return;
    case RangeStatus::kInvalid:
      writeError(response, kInvalidRangeText, 416);
      return;
  }
  // More bytes than the file holds is many overlapping parts: serve the
  // file once instead.
  RangeList& ranges = parsed.Ranges;
  if (exceedsSize(ranges, size)) ranges.clear();

  int status = 200;
  std::int64_t offset = 0;
  std::int64_t sendSize = size;
  std::unique_ptr<ByteRangesBody> parts;
  std::string contentType(type);
  const bool oneRange = ranges.size() == 1;
  if (oneRange) {
    FsSeekResult sought = file.seek(ranges.front().Start);
    if (sought.Status != FsStatus::kOk) {
      writeError(response, sought.Message, 416);
      return;
    }
    offset = sought.Offset;
    sendSize = ranges.front().Length;
    status = 206;
  } else if (ranges.size() > 1) {
    std::string boundary = randomBoundary();
    contentType = "multipart/byteranges; boundary=" + boundary;
    parts = std::make_unique<ByteRangesBody>(std::move(ranges), std::move(boundary), std::string(type), size,
                                             file.content());
    sendSize = parts->length();
    status = 206;
  }

  header.set(field::kAcceptRanges, "bytes");
  if (header.get(field::kContentEncoding).empty()) header.set(field::kContentLength, std::to_string(sendSize));
  if (oneRange) header.set(field::kContentRange, contentRange(ranges.front(), size));
  header.set(field::kContentType, std::move(contentType));
  response.writeHeader(status);
  if (request.Method == "HEAD") return;
  if (parts) {
    response.writeFrom(std::move(parts));
  } else {
    response.writeStatic(bytesOf(file.content(), offset, sendSize));
  }
}

class StaticHandler {
 public:
  StaticHandler(std::string prefix, const FileSystem& files) : prefix_(std::move(prefix)), files_(&files) {}

  void operator()(ResponseWriter& response, const Request& request) const {
    std::string_view remainder = request.Path;
    if (!remainder.starts_with(prefix_) || (!request.RawPath.empty() && !request.RawPath.starts_with(prefix_))) {
      writeError(response, "404 page not found", 404);
      return;
    }
    remainder.remove_prefix(prefix_.size());
    // The remainder, rooted: the prefix's own last "/" where it has one.
    std::string joined;
    std::string_view requestPath = remainder;
    if (!remainder.starts_with('/')) {
      if (prefix_.ends_with('/')) {
        requestPath = std::string_view(request.Path).substr(prefix_.size() - 1);
      } else {
        joined = "/";
        joined += remainder;
        requestPath = joined;
      }
    }
    std::string room;
    const std::string_view cleaned = cleanPathIn(requestPath, room);

    // Before the lookup, so that the page is only ever reached as "./".
    if (requestPath.ends_with(kIndexPage)) {
      redirect(response, request, "./");
      return;
    }

    FsOpenResult opened = files_->open(treePath(cleaned));
    if (opened.Status != FsStatus::kOk) {
      writeFsError(response, opened.Status);
      return;
    }
    std::unique_ptr<FsFile> file = std::move(opened.Handle);
    FsStatResult stat = file->stat();
    if (stat.Status != FsStatus::kOk) {
      writeFsError(response, stat.Status);
      return;
    }

    if (stat.Info.IsDir && !requestPath.ends_with('/')) {
      redirect(response, request, std::string(lastElement(requestPath)) + "/");
      return;
    }
    if (!stat.Info.IsDir && requestPath.ends_with('/')) {
      redirect(response, request, "../" + std::string(lastElement(requestPath)));
      return;
    }

    if (stat.Info.IsDir) {
      std::string index(cleaned);
      if (index.ends_with('/')) index.pop_back();
      index += kIndexPage;
      if (FsOpenResult page = files_->open(treePath(index)); page.Status == FsStatus::kOk) {
        if (FsStatResult pageStat = page.Handle->stat(); pageStat.Status == FsStatus::kOk) {
          file = std::move(page.Handle);
          stat = std::move(pageStat);
        }
      }
    }

    // Directories ignore the conditional and Range headers; the only date
    // condition that applies to them never holds for an unset time.
    if (stat.Info.IsDir) {
      listDirectory(response, *file);
      return;
    }
    serveFile(response, request, *file, stat.Info);
  }

 private:
  std::string prefix_;
  const FileSystem* files_;
};

}  // namespace

// The handler owns its prefix but keeps only a pointer to files, which must outlive the handler
// and its copies.
Handler makeStaticHandler(std::string prefix, const FileSystem& files) {
  return StaticHandler(std::move(prefix), files);
}

}  // namespace tallycard::http
