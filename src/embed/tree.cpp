#include "embed/tree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "embed/pattern.h"
#include "embed/utf8.h"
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

// The row of `entries` (sorted by parent, then name) whose parent and name
// are `sought`, or nullptr.
const Entry* findEntry(std::span<const Entry> entries, const PathParts& sought) {
  // One three-way compare of parent, then of name, per step: a row that
  // equals the sought parts is its path, so no whole-path compare follows.
  return text::findSorted(entries, [&sought](const Entry& entry) {
    const PathParts parts = partsOf(entry);
    const int order = parts.Parent.compare(sought.Parent);
    return order != 0 ? order : parts.Name.compare(sought.Name);
  });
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

OpenResult Tree::open(std::string_view path) const {
  OpenResult result;
  File file;
  file.tree_ = this;
  if (path != kRoot) {
    const std::optional<PathParts> sought = validParts(path);
    if (sought) file.entry_ = findEntry(entries_, *sought);
    if (file.entry_ == nullptr) {
      result.Err = failure(ErrorKind::kNotFound, "open", path);
      return result;
    }
  }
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
  result.Handle = file;
  return result;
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
