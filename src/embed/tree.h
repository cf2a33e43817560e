#pragma once
// A read-only file tree compiled into the program. Paths are relative to
// the root ("." is the root), elements separated by "/". The entry table is
// sorted by parent, then by name, byte by byte, when the program is built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::embed {

// One row of a generated table. Directories are recorded once, their path
// ending in "/"; their content is empty. Content points into the program's
// read-only data and lives as long as the process.
struct Entry {
  constexpr Entry(std::string_view path, std::string_view content)
      : Path(path), Content(content), NameAt(nameOffset(path)) {}

  std::string_view Path;
  std::string_view Content;
  // Where the entry's name begins in Path, worked out when the table is
  // compiled: lookups compare parents and names without searching paths.
  std::size_t NameAt;

 private:
  static constexpr std::size_t nameOffset(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }
};

enum class ErrorKind {
  kNotFound,         // "file does not exist"
  kIsDirectory,      // "is a directory"
  kNotADirectory,    // "not a directory"
  kInvalidArgument,  // "invalid argument"
  kSyntax,           // "syntax error in pattern" (pattern matching only)
};

// A failure: its kind, the operation ("open", "read", "seek") and the path.
struct Error {
  ErrorKind Kind;
  std::string Op;
  std::string Path;
  // "open public/x: file does not exist"; a syntax error reads
  // "syntax error in pattern" alone.
  std::string message() const;
};

constexpr std::uint32_t kModeDir = 1u << 31;  // the directory flag of Mode

struct FileInfo {
  std::string_view Name;  // last element; "." for the root
  std::int64_t Size = 0;  // 0 for directories
  bool IsDir = false;
  std::uint32_t Mode = 0;  // 0444 for files, kModeDir | 0555 for directories
  // The modification time is the zero instant (0001-01-01 00:00:00 UTC)
  // for every entry; consumers treat it as unset.
  static constexpr bool kModTimeIsZero = true;
};

enum class Whence { kStart, kCurrent, kEnd };

struct ReadResult {
  std::size_t Count = 0;
  bool EndOfData = false;  // nothing read because the offset is at the end
  std::optional<Error> Err;
};

struct SeekResult {
  std::int64_t Offset = 0;
  std::optional<Error> Err;
};

struct DirEntry {
  FileInfo Info;  // name, kind and metadata
};

struct ListResult {
  std::vector<DirEntry> Entries;
  bool EndOfData = false;
  std::optional<Error> Err;
};

class Tree;

// An open file or directory. Owns nothing but its offset or listing
// position; the tree outlives every handle. Close does nothing.
class File {
 public:
  FileInfo stat() const;
  bool isDir() const;
  // The entry's path as the table holds it (a directory's ends in "/");
  // "." for the root. Failures of the handle name it.
  std::string_view path() const;

  // Copies up to buffer.size() bytes from the offset and advances it. At or
  // past the end: 0 bytes and EndOfData. On a directory: "is a directory".
  ReadResult read(std::span<char> buffer);
  // Offset from start, current or end; below 0 or above the size fails with
  // "invalid argument" and leaves the offset unchanged. Directories cannot
  // seek: "invalid argument" too.
  SeekResult seek(std::int64_t offset, Whence whence);
  // n <= 0: every entry not yet returned, no error. n > 0: at most n; when
  // none are left, an empty list and EndOfData. On a file: "not a directory".
  ListResult readDir(int n);
  void close() {}

  // The file's whole content, by reference into read-only data, and the
  // current offset: lets a server send the bytes without copying them.
  std::string_view content() const;
  std::int64_t offset() const { return offset_; }

 private:
  friend class Tree;
  const Tree* tree_ = nullptr;
  const Entry* entry_ = nullptr;  // null for the root
  std::int64_t offset_ = 0;       // read offset, or listing position
  // A directory's entries: the run [first_, end_) of the tree's table.
  std::size_t first_ = 0;
  std::size_t end_ = 0;
};

struct OpenResult {
  std::optional<File> Handle;
  std::optional<Error> Err;
};

struct ReadFileResult {
  std::string Bytes;  // a fresh copy
  std::optional<Error> Err;
};

struct ReadDirResult {
  std::vector<DirEntry> Entries;
  std::optional<Error> Err;
};

struct StatResult {
  FileInfo Info;
  std::optional<Error> Err;
};

struct GlobResult {
  std::vector<std::string> Matches;
  std::optional<Error> Err;  // only "syntax error in pattern"
};

class Tree {
 public:
  // `entries` as the generator writes them: sorted, and every path valid
  // (validPath) but for a directory's trailing "/". open() relies on it.
  constexpr explicit Tree(std::span<const Entry> entries) : entries_(entries) {}

  // The file or directory at `path`; a path that is not valid, or names no
  // entry, fails with "file does not exist". The path is split once at its
  // last "/" and searched for as it stands: only a path equal to a row's
  // can match, and the rows are valid, so its elements need no check but
  // for a "." before the last "/", which would name the root.
  OpenResult open(std::string_view path) const;
  // The same with every element checked before the search: what open()
  // must agree with (fuzz/tree_fuzz.cpp).
  OpenResult openChecked(std::string_view path) const;
  ReadFileResult readFile(std::string_view path) const;
  ReadDirResult readDir(std::string_view path) const;
  StatResult stat(std::string_view path) const;
  GlobResult glob(std::string_view pattern) const;

  std::span<const Entry> entries() const { return entries_; }

 private:
  friend class File;
  // A handle on `entry`, found for `path`, or on the root when it is null.
  OpenResult openFound(const Entry* entry, std::string_view path) const;

  std::span<const Entry> entries_;
};

// Valid: UTF-8, and "." or elements joined by single "/" with no element
// empty, "." or "..".
bool validPath(std::string_view path);

}  // namespace tallycard::embed
