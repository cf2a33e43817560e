#include "embed/tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string.h>  // memrchr
#include <utility>

#include "embed/pattern.h"
#include "embed/utf8.h"
#include "text/byte_scan.h"
#include "text/same_bytes.h"
#include "text/sorted_search.h"

namespace tallycard::embed {

namespace {

constexpr std::string_view kRoot = ".";
constexpr std::uint32_t kFileMode = 0444;
constexpr std::uint32_t kDirMode = kModeDir | 0555;

// Parent and name of a path, a directory's trailing "/" ignored; the
// parent of a top-level name is ".".
struct PathParts {
  std::string_view Parent;
  std::string_view Name;
};

std::string_view withoutSlash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The same parts of a table row, from the offset the table holds.
PathParts partsOf(const Entry& entry) {
  const std::string_view path = withoutSlash(entry.Path);
  if (entry.NameAt == 0) return {kRoot, path};
  return {path.substr(0, entry.NameAt - 1), path.substr(entry.NameAt)};
}

bool isDirEntry(const Entry& entry) { return !entry.Path.empty() && entry.Path.back() == '/'; }

FileInfo infoOf(const Entry& entry) {
  const bool dir = isDirEntry(entry);
  return FileInfo{partsOf(entry).Name,
                  dir ? 0 : static_cast<std::int64_t>(entry.Content.size()), dir,
                  dir ? kDirMode : kFileMode};
}

FileInfo rootInfo() { return FileInfo{kRoot, 0, true, kDirMode}; }

Error failure(ErrorKind kind, std::string_view op, std::string_view path) {
  return Error{kind, std::string(op), std::string(path)};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir == kRoot) return std::string(name);
  std::string path(dir);
  path += '/';
  path += name;
  return path;
}

}  // namespace

std::string Error::message() const {
  std::string_view text;
  switch (Kind) {
    case ErrorKind::kNotFound:
      text = "file does not exist";
      break;
    case ErrorKind::kIsDirectory:
      text = "is a directory";
      break;
    case ErrorKind::kNotADirectory:
      text = "not a directory";
      break;
    case ErrorKind::kInvalidArgument:
      text = "invalid argument";
      break;
    case ErrorKind::kSyntax:
      return "syntax error in pattern";
  }
  std::string line = Op;
  line += ' ';
  line += Path;
  line += ": ";
  line += text;
  return line;
}

namespace {

// The parts of a valid path other than the root, or nullopt: the walk that
// checks each element ends at the last one, so the split comes with it.
std::optional<PathParts> validParts(std::string_view path) {
  if (!validUtf8(path)) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return std::nullopt;
    if (slash == std::string_view::npos) {
      return PathParts{start == 0 ? kRoot : path.substr(0, start - 1), element};
    }
    start = slash + 1;
  }
}

// The byte order of two short texts, as std::string_view::compare gives
// it, eight bytes a look without the library call: parents and names are
// a few dozen bytes at most. The first word that differs, read with its
// first byte highest, decides; a short rest is read as the last eight
// bytes, whose bytes before the rest are equal already.
int orderBytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  const auto order = [](std::uint64_t x, std::uint64_t y) {
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  };
  if (common >= 8) {
    std::size_t at = 0;
    for (; at + 8 < common; at += 8) {
      const std::uint64_t x = text::loadWord(a.data() + at), y = text::loadWord(b.data() + at);
      if (x != y) return order(x, y);
    }
    const std::uint64_t x = text::loadWord(a.data() + common - 8),
                        y = text::loadWord(b.data() + common - 8);
    if (x != y) return order(x, y);
  } else {
    for (std::size_t at = 0; at < common; ++at) {
      const auto x = static_cast<unsigned char>(a[at]), y = static_cast<unsigned char>(b[at]);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The row of `entries` (sorted by parent, then name) whose path is `path`,
// which `sought` splits into its parent and name, or nullptr.
const Entry* findEntry(std::span<const Entry> entries, std::string_view path,
                       const PathParts& sought) {
  // The row sought is told by its whole path at once; the others by a
  // three-way compare of parent, then of name.
  return text::findSorted(entries, [path, &sought](const Entry& entry) {
    if (text::sameBytes(withoutSlash(entry.Path), path)) return 0;
    const PathParts parts = partsOf(entry);
    const int order = orderBytes(parts.Parent, sought.Parent);
    return order != 0 ? order : orderBytes(parts.Name, sought.Name);
  });
}

// The row whose path is `path`, for a table of valid paths: split at the
// last "/" alone. A parent of "." is refused, as it is how the table names
// the root ("./a" would find "a"); any other element that validParts()
// refuses ("", ".", "..", bytes that are not UTF-8) is in no row, so the
// search cannot find a path that holds one.
const Entry* findPath(std::span<const Entry> entries, std::string_view path) {
  if (path.empty()) return nullptr;
  const void* const slash = ::memrchr(path.data(), '/', path.size());
  if (slash == nullptr) return findEntry(entries, path, PathParts{kRoot, path});
  const auto at = static_cast<std::size_t>(static_cast<const char*>(slash) - path.data());
  const PathParts sought{path.substr(0, at), path.substr(at + 1)};
  if (sought.Parent == kRoot) return nullptr;
  return findEntry(entries, path, sought);
}

}  // namespace

bool validPath(std::string_view path) { return path == kRoot || validParts(path).has_value(); }

// ---- File ----

FileInfo File::stat() const { return entry_ == nullptr ? rootInfo() : infoOf(*entry_); }

bool File::isDir() const { return entry_ == nullptr || isDirEntry(*entry_); }

std::string_view File::path() const { return entry_ == nullptr ? kRoot : entry_->Path; }

std::string_view File::content() const {
  return isDir() ? std::string_view() : entry_->Content;
}

ReadResult File::read(std::span<char> buffer) {
  if (isDir()) return {0, false, failure(ErrorKind::kIsDirectory, "read", path())};
  const std::string_view data = entry_->Content;
  const auto size = static_cast<std::int64_t>(data.size());
  if (offset_ >= size) return {0, true, std::nullopt};
  const std::size_t count =
      std::min(buffer.size(), static_cast<std::size_t>(size - offset_));
  if (count > 0) std::memcpy(buffer.data(), data.data() + offset_, count);
  offset_ += static_cast<std::int64_t>(count);
  return {count, false, std::nullopt};
}

SeekResult File::seek(std::int64_t offset, Whence whence) {
  const auto invalid = [&] {
    return SeekResult{offset_, failure(ErrorKind::kInvalidArgument, "seek", path())};
  };
  // A directory's offset is its listing position, which seeking must not move.
  if (isDir()) return invalid();
  const auto size = static_cast<std::int64_t>(entry_->Content.size());
  std::int64_t base = 0;
  switch (whence) {
    case Whence::kStart:
      base = 0;
      break;
    case Whence::kCurrent:
      base = offset_;
      break;
    case Whence::kEnd:
      base = size;
      break;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > size) {
    return invalid();
  }
  offset_ = target;
  return {offset_, std::nullopt};
}

ListResult File::readDir(int n) {
  if (!isDir()) return {{}, false, failure(ErrorKind::kNotADirectory, "read", path())};
  const std::size_t position = first_ + static_cast<std::size_t>(offset_);
  const std::size_t left = end_ - position;
  if (left == 0) return {{}, n > 0, std::nullopt};
  const std::size_t count = n > 0 ? std::min(left, static_cast<std::size_t>(n)) : left;
  ListResult result;
  result.Entries.reserve(count);
  const std::span<const Entry> entries = tree_->entries_;
  for (std::size_t i = position; i < position + count; ++i) {
    result.Entries.push_back(DirEntry{infoOf(entries[i])});
  }
  offset_ += static_cast<std::int64_t>(count);
  return result;
}

// ---- Tree ----

// In line in both lookups: a call of its own would cost a tenth of the lookup.
[[gnu::always_inline]] inline OpenResult Tree::openFound(const Entry* entry,
                                                      std::string_view path) const {
  if (entry == nullptr && path != kRoot) {
    return {std::nullopt, failure(ErrorKind::kNotFound, "open", path)};
  }
  File file;
  file.tree_ = this;
  file.entry_ = entry;
  if (file.isDir()) {
    // The directory's entries are those whose parent is exactly `path`.
    const auto first = std::partition_point(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return partsOf(entry).Parent < path;
    });
    const auto end = std::partition_point(first, entries_.end(), [&](const Entry& entry) {
      return partsOf(entry).Parent == path;
    });
    file.first_ = static_cast<std::size_t>(first - entries_.begin());
    file.end_ = static_cast<std::size_t>(end - entries_.begin());
  }
  // Built as it is returned: a result declared first would be cleared whole.
  return {file, std::nullopt};
}

OpenResult Tree::open(std::string_view path) const {
  if (path == kRoot) return openFound(nullptr, path);
  return openFound(findPath(entries_, path), path);
}

OpenResult Tree::openChecked(std::string_view path) const {
  if (path == kRoot) return openFound(nullptr, path);
  const std::optional<PathParts> sought = validParts(path);
  return openFound(sought ? findEntry(entries_, path, *sought) : nullptr, path);
}

ReadFileResult Tree::readFile(std::string_view path) const {
  OpenResult opened = open(path);
  if (opened.Err) return {{}, std::move(opened.Err)};
  if (opened.Handle->isDir()) return {{}, failure(ErrorKind::kIsDirectory, "read", path)};
  return {std::string(opened.Handle->content()), std::nullopt};
}

ReadDirResult Tree::readDir(std::string_view path) const {
  OpenResult opened = open(path);
  if (opened.Err) return {{}, std::move(opened.Err)};
  if (!opened.Handle->isDir()) return {{}, failure(ErrorKind::kNotADirectory, "read", path)};
  return {opened.Handle->readDir(-1).Entries, std::nullopt};
}

StatResult Tree::stat(std::string_view path) const {
  OpenResult opened = open(path);
  if (opened.Err) return {{}, std::move(opened.Err)};
  return {opened.Handle->stat(), std::nullopt};
}

GlobResult Tree::glob(std::string_view pattern) const {
  if (!validPattern(pattern)) {
    return {{}, Error{ErrorKind::kSyntax, "", std::string(pattern)}};
  }
  if (!hasMeta(pattern)) {
    if (stat(pattern).Err) return {};
    return {{std::string(pattern)}, std::nullopt};
  }
  // The elements before the first one with meta characters name one
  // directory; from there on each element is matched against listings.
  // The last element is always matched, so a pattern whose meta characters
  // were all quoted separators still goes by the listing.
  const std::vector<std::string> elements = patternElements(pattern);
  std::size_t firstMatched = 0;
  while (firstMatched + 1 < elements.size() && !hasMeta(elements[firstMatched])) ++firstMatched;
  std::string start(kRoot);
  for (std::size_t i = 0; i < firstMatched; ++i) {
    start = i == 0 ? elements[i] : start + "/" + elements[i];
  }
  std::vector<std::string> found{start};
  for (std::size_t i = firstMatched; i < elements.size(); ++i) {
    std::vector<std::string> next;
    for (const std::string& dir : found) {
      // A directory that cannot be listed (a file, say) adds nothing.
      const ReadDirResult listing = readDir(dir);
      for (const DirEntry& entry : listing.Entries) {
        std::optional<Error> ignored;
        if (match(elements[i], entry.Info.Name, ignored)) next.push_back(joinPath(dir, entry.Info.Name));
      }
    }
    found = std::move(next);
  }
  return {std::move(found), std::nullopt};
}

}  // namespace tallycard::embed
