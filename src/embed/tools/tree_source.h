#pragma once
// Build-time half of the embedded trees: reads a folder and writes the C++
// source that holds its files as one sorted, constant-initialised table.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::embed::tools {

// One row to be: a directory (path ending in "/", no source file) or a
// regular file and where its bytes come from.
struct SourceEntry {
  std::string Path;
  std::filesystem::path Source;  // empty for directories
};

enum class ScanStatus {
  kOk,
  kBadRootName,     // not a single valid path element
  kNotRegularFile,  // a symbolic link, device, socket or pipe in the folder
  kBadPath,         // a name that no lookup could reach (not UTF-8)
  kUnreadable,      // the folder could not be walked
};

struct ScanResult {
  ScanStatus Status = ScanStatus::kOk;
  std::string Detail;  // the offending path or the system's message
  std::vector<SourceEntry> Entries;  // in table order
};

// Every regular file below `folder`, named "<rootName>/<relative path>",
// and every directory that holds one, recorded once with its trailing "/",
// sorted by parent, then name, byte by byte (names without the "/"). Empty
// directories leave no trace; a missing folder gives an empty tree.
ScanResult scanFolder(const std::filesystem::path& folder, std::string_view rootName);

enum class WriteStatus { kOk, kBadFunctionName, kUnreadable };

struct WriteResult {
  WriteStatus Status = WriteStatus::kOk;
  std::string Detail;
};

// Writes the C++ source that defines `const Tree& <functionName>()` over
// `entries`. A name qualified with "::" puts the function into that
// namespace; a plain one into tallycard::embed.
WriteResult writeSource(std::ostream& out, const std::vector<SourceEntry>& entries,
                        std::string_view functionName);

}  // namespace tallycard::embed::tools
