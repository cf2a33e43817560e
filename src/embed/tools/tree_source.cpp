/*
 * Turns a source folder into C++ text in two steps that share a vector of SourceEntry. scanFolder
 * walks the folder, derives directory rows from the file paths and sorts everything by the key
 * from orderKey. writeSource then emits one byte array per file, followed by a table whose rows
 * refer to those arrays by index. It keeps the order it is given, so entries must arrive already
 * sorted. File bytes are first read in the second step, so an unreadable file shows up there and
 * not in the scan.
 */
#include "embed/tools/tree_source.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "embed/tree.h"

namespace tallycard::embed::tools {

namespace {

namespace fs = std::filesystem;

// (parent, name) of a path, as the tree's lookup splits it.
std::pair<std::string_view, std::string_view> orderKey(std::string_view path) {
  // Must split exactly as partsOf does in the tree's lookup, because the binary search there
  // relies on this order. "static/css/" gives ("static", "css"), and "static/" gives (".",
  // "static").
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool validIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Splits "a::b::f" into "a::b" and "f"; every part must be an identifier.
bool splitFunctionName(std::string_view qualified, std::string& space, std::string& function) {
  // For "a::b::f" the last "::" is at 4, giving "a::b" and "f".
  const std::size_t last = qualified.rfind("::");
  function = std::string(last == std::string_view::npos ? qualified : qualified.substr(last + 2));
  space = last == std::string_view::npos ? "tallycard::embed" : std::string(qualified.substr(0, last));
  if (!validIdentifier(function)) return false;
  // On the last part colons is npos, so substr takes all that remains. A leading "::" leaves an
  // empty part, which is rejected.
  for (std::string_view rest = space;;) {
    const std::size_t colons = rest.find("::");
    if (!validIdentifier(rest.substr(0, colons))) return false;
    if (colons == std::string_view::npos) return true;
    rest.remove_prefix(colons + 2);
  }
}

// Emits bytes as string literal pieces: printable ASCII as it is, line
// feeds, quotes and backslashes by their short escapes, the rest as
// three-digit octal escapes, which no following digit can extend.
void writeLiteral(std::ostream& out, std::string_view bytes, std::string_view indent) {
  constexpr std::size_t kLineWidth = 96;
  std::string line;
  const auto flush = [&] {
    out << indent << '"' << line << '"';
    line.clear();
  };
  bool first = true;
  for (const char c : bytes) {
    // The width counts escaped characters and is checked before a byte is added, so an escape is
    // never split; a piece can reach 99 characters.
    if (line.size() >= kLineWidth) {
      if (!first) out << '\n';
      flush();
      first = false;
    }
    // Through unsigned char, bytes from 0x80 up stay positive for the range test and the shifts.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '"' || c == '\\' || c == '?') {
      // "?" is quoted so that no "??" sequence ever reads as a trigraph.
      line += '\\';
      line += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      line.push_back(c);
    } else {
      // Byte 0xE9 is 233: 233 >> 6 is 3, the middle digit is 5 and the last is 1, giving \351.
      const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                             static_cast<char>('0' + ((byte >> 3) & 7)),
                             static_cast<char>('0' + (byte & 7))};
      line.append(escape, sizeof escape);
    }
  }
  if (!first) out << '\n';
  // Runs for empty input too, so an empty file still yields the valid literal "".
  flush();
}

}  // namespace

ScanResult scanFolder(const fs::path& folder, std::string_view rootName) {
  ScanResult result;
  // validPath accepts "." and multi-element paths, so both are ruled out separately.
  if (rootName == "." || rootName.find('/') != std::string_view::npos || !validPath(rootName)) {
    result.Status = ScanStatus::kBadRootName;
    result.Detail = std::string(rootName);
    return result;
  }
  std::error_code error;
  if (!fs::exists(folder, error)) return result;
  std::set<std::string> dirs;
  std::vector<SourceEntry> files;
  fs::recursive_directory_iterator walk(folder, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    // symlink_status does not follow links, so a link is rejected below instead of having its
    // target embedded.
    const fs::file_status status = walk->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) continue;
    const std::string relative = walk->path().lexically_relative(folder).generic_string();
    const std::string path = std::string(rootName) + "/" + relative;
    if (!fs::is_regular_file(status)) {
      result.Status = ScanStatus::kNotRegularFile;
      result.Detail = walk->path().string();
      return result;
    }
    if (!validPath(path)) {
      result.Status = ScanStatus::kBadPath;
      result.Detail = walk->path().string();
      return result;
    }
    // "static/css/a.css" adds "static/" and "static/css/"; the set drops repeats from sibling
    // files.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      dirs.insert(path.substr(0, slash + 1));
    }
    files.push_back(SourceEntry{path, walk->path()});
  }
  if (error) {
    result.Status = ScanStatus::kUnreadable;
    result.Detail = folder.string() + ": " + error.message();
    return result;
  }
  for (const std::string& dir : dirs) result.Entries.push_back(SourceEntry{dir, {}});
  std::move(files.begin(), files.end(), std::back_inserter(result.Entries));
  // Sorting by whole path would put "a/b/c" before "a/d". By parent first, "a/d" leads, which
  // keeps each directory's children in one contiguous run, as Tree::open needs.
  std::sort(result.Entries.begin(), result.Entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) {
              return orderKey(a.Path) < orderKey(b.Path);
            });
  return result;
}

WriteResult writeSource(std::ostream& out, const std::vector<SourceEntry>& entries,
                        std::string_view functionName) {
  std::string space;
  std::string function;
  if (!splitFunctionName(functionName, space, function)) {
    return {WriteStatus::kBadFunctionName, std::string(functionName)};
  }
  out << "// Generated by embed_tree when the program is built; edit the files it was made from.\n"
         "#include <span>\n\n"
         "#include \"embed/tree.h\"\n\n"
         "namespace "
      << space << " {\n\nnamespace {\n\n";
  // Indexed like entries, so row i finds the length of kFile<i>; directories leave gaps in the
  // array numbering.
  std::vector<std::size_t> sizes(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Source.empty()) continue;
    std::ifstream in(entries[i].Source, std::ios::binary);
    if (!in.is_open()) return {WriteStatus::kUnreadable, entries[i].Source.string()};
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {WriteStatus::kUnreadable, entries[i].Source.string()};
    sizes[i] = bytes.size();
    // Large files start on a page of their own: the server sends them from
    // the executable's pages with sendfile, which moves whole pages only
    // when the bytes begin at a page's start.
    constexpr std::size_t kPageAlignedFrom = 8 * 1024;
    out << "alignas(" << (bytes.size() >= kPageAlignedFrom ? 4096 : 16) << ") constexpr char kFile"
        << i << "[] =\n";
    writeLiteral(out, bytes, "    ");
    out << ";\n\n";
  }
  // C++ has no zero-length arrays, so an empty tree gets an empty span and no table.
  if (entries.empty()) {
    out << "}  // namespace\n\n"
        << "const ::tallycard::embed::Tree& " << function << "() {\n"
        << "  static constexpr ::tallycard::embed::Tree kTree{std::span<const ::tallycard::embed::Entry>()};\n";
  } else {
    out << "constexpr ::tallycard::embed::Entry kEntries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "    {";
      writeLiteral(out, entries[i].Path, "");
      if (entries[i].Source.empty()) {
        out << ", {}},\n";
      } else {
        // The explicit length leaves out the literal's terminating NUL and keeps content that
        // itself contains NUL bytes whole.
        out << ", {kFile" << i << ", " << sizes[i] << "}},\n";
      }
    }
    out << "};\n\n}  // namespace\n\n"
        << "const ::tallycard::embed::Tree& " << function << "() {\n"
        << "  static constexpr ::tallycard::embed::Tree kTree{std::span<const ::tallycard::embed::Entry>(kEntries)};\n";
  }
  out << "  return kTree;\n}\n\n}  // namespace " << space << "\n";
  return {};
}

}  // namespace tallycard::embed::tools
