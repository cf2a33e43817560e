/*
 * Checks the scan that turns a folder on disk into table entries, and the writer that turns such
 * entries into source text. Scan tests lay out files in a scratch folder, call scanFolder with a
 * root name, and compare the paths or the status. Writer tests need no folder, because an empty
 * entry list leaves the function name as the only input that can fail.
 */
#include "embed/tools/tree_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tallycard::embed::tools {
namespace {

namespace fs = std::filesystem;

// A scratch folder, removed with everything in it at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::string name = (fs::temp_directory_path() / "embed_scan_XXXXXX").string();
    // mkdtemp replaces the X's inside name's own buffer, so the path may be built from name only
    // after the call. A failed call leaves root_ empty.
    root_ = mkdtemp(name.data()) != nullptr ? fs::path(name) : fs::path();
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  void file(const std::string& relative, const std::string& bytes) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  void dir(const std::string& relative) const { fs::create_directories(root_ / relative); }

 private:
  fs::path root_;
};

std::vector<std::string> paths(const ScanResult& scan) {
  std::vector<std::string> out;
  for (const SourceEntry& entry : scan.Entries) out.push_back(entry.Path);
  return out;
}

TEST(ScanFolder, RecordsFilesAndTheirDirectoriesInTableOrder) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root().empty());
  scratch.file("b", "b");
  scratch.file("a.c", "");
  scratch.file(".hidden", "h");
  scratch.file("a/x", "x");
  scratch.file("a-b/y", "y");
  scratch.file("a/z/w", "w");
  scratch.dir("empty");
  scratch.dir("outer/inner");  // holds only an empty folder

  const ScanResult scan = scanFolder(scratch.root(), "r");
  ASSERT_EQ(scan.Status, ScanStatus::kOk) << scan.Detail;
  // Rows sort by parent first, then by name: r/b precedes r/a/x because parent "r" precedes "r/a".
  // The folders empty, outer and outer/inner get no row, since no file lies below them.
  const std::vector<std::string> want = {
      "r/", "r/.hidden", "r/a/", "r/a-b/", "r/a.c", "r/b", "r/a/x", "r/a/z/", "r/a-b/y", "r/a/z/w",
  };
  EXPECT_EQ(paths(scan), want);
  for (const SourceEntry& entry : scan.Entries) {
    // Source is empty for directories alone; a.c has no bytes, yet its Source is set.
    EXPECT_EQ(entry.Source.empty(), entry.Path.back() == '/') << entry.Path;
  }
}

TEST(ScanFolder, EmptyOrMissingFolderGivesAnEmptyTree) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root().empty());
  scratch.dir("only/empty");
  for (const fs::path& folder : {scratch.root(), scratch.root() / "missing"}) {
    const ScanResult scan = scanFolder(folder, "public");
    EXPECT_EQ(scan.Status, ScanStatus::kOk);
    EXPECT_TRUE(scan.Entries.empty()) << folder;
  }
}

TEST(ScanFolder, Failures) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root().empty());
  scratch.file("ok", "x");
  for (const std::string_view root : {"", ".", "..", "a/b", "\xFF"}) {
    EXPECT_EQ(scanFolder(scratch.root(), root).Status, ScanStatus::kBadRootName) << root;
  }

  Scratch linked;
  linked.file("target", "x");
  // The link points to a regular file in the same folder and is still refused, so the scan judges
  // the link itself.
  ASSERT_EQ(symlink("target", (linked.root() / "link").c_str()), 0);
  const ScanResult link = scanFolder(linked.root(), "r");
  EXPECT_EQ(link.Status, ScanStatus::kNotRegularFile);
  EXPECT_EQ(link.Detail, (linked.root() / "link").string());

  Scratch badName;
  // In UTF-8, 0xE9 opens a three-byte sequence, and here nothing follows it.
  badName.file("caf\xE9", "x");
  EXPECT_EQ(scanFolder(badName.root(), "r").Status, ScanStatus::kBadPath);
}

TEST(WriteSource, RejectsFunctionNamesThatAreNotIdentifiers) {
  constexpr struct {
    std::string_view name;
    bool ok;
  } kCases[] = {
      {"publicContent", true}, {"a::b::tree", true}, {"_x1", true},   {"", false},
      {"1tree", false},        {"a::", false},       {"::f", false},  {"a:::f", false},
      {"f()", false},          {"my tree", false},
  };
  for (const auto& c : kCases) {
    std::ostringstream out;
    EXPECT_EQ(writeSource(out, {}, c.name).Status == WriteStatus::kOk, c.ok) << c.name;
  }
  std::ostringstream out;
  // The name is valid here, so the failure can come only from the entry's source file.
  const WriteResult missing = writeSource(out, {{"r/x", "/nonexistent/embed/x"}}, "tree");
  EXPECT_EQ(missing.Status, WriteStatus::kUnreadable);
}

}  // namespace
}  // namespace tallycard::embed::tools
