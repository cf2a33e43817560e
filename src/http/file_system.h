#pragma once
// What the file server needs from a tree of files: open a path, the
// metadata of an open entry, read and seek a file, list a directory, and
// the file's bytes by reference. Paths are relative, "." is the root.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::http {

// How an operation ended. The failures are the three the file server
// answers differently: 404, 403 and 500.
enum class FsStatus { kOk, kNotExist, kPermission, kOther };

struct FsInfo {
  std::string_view Name;  // last element; lives as long as the file system
  std::int64_t Size = 0;
  bool IsDir = false;
};

struct FsStatResult {
  FsStatus Status = FsStatus::kOk;
  FsInfo Info;
  std::string Message;  // the failure in words, for logs and 416 responses
};

struct FsReadResult {
  FsStatus Status = FsStatus::kOk;
  std::size_t Count = 0;
  bool EndOfData = false;
  std::string Message;
};

struct FsSeekResult {
  FsStatus Status = FsStatus::kOk;
  std::int64_t Offset = 0;
  std::string Message;
};

struct FsListResult {
  FsStatus Status = FsStatus::kOk;
  std::vector<FsInfo> Entries;  // in the file system's order
  std::string Message;
};

class FsFile {
 public:
  virtual ~FsFile() = default;
  virtual FsStatResult stat() const = 0;
  // Copies up to buffer.size() bytes from the offset and advances it.
  virtual FsReadResult read(std::span<char> buffer) = 0;
  // Moves the offset to `offset` bytes from the start.
  virtual FsSeekResult seek(std::int64_t offset) = 0;
  // Every entry of a directory.
  virtual FsListResult readDir() = 0;
  // The whole file, by reference into bytes that live as long as the file
  // system, so the server sends them without copying.
  virtual std::string_view content() const = 0;
};

struct FsOpenResult {
  FsStatus Status = FsStatus::kOk;
  std::unique_ptr<FsFile> Handle;  // set when Status is kOk
  std::string Message;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual FsOpenResult open(std::string_view path) const = 0;
};

}  // namespace tallycard::http
