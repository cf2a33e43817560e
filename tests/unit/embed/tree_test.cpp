/*
 * Checks the embedded file tree against a small fixture with known names and bytes: lookup,
 * metadata, listings, reading, seeking and the wording of errors. A path is resolved by the tree,
 * which either answers directly or gives a File handle with a position of its own. Results carry
 * an optional error beside their value, so tests assert on the error before they use the rest. The
 * last tests cover an empty tree, the path rules and the message format without the fixture.
 */
#include "embed/tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_tree.h"

namespace tallycard::embed {
namespace {

using embed_fixture::tree;

constexpr std::uint32_t kFileMode = 0444;
// Directories carry the type bit and the search bits as well; nothing in the tree is writable.
constexpr std::uint32_t kDirMode = kModeDir | 0555;

// Names of a listing, directories marked with a trailing "/".
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const DirEntry& entry : entries) {
    out.push_back(std::string(entry.Info.Name) + (entry.Info.IsDir ? "/" : ""));
  }
  return out;
}

// On failure it records the error and returns an empty File, so the caller goes on and does not
// read an optional that holds nothing. The message is built only when the expectation fails.
File openOrFail(std::string_view path) {
  OpenResult opened = tree().open(path);
  EXPECT_FALSE(opened.Err.has_value()) << path << ": " << opened.Err->message();
  return opened.Handle.value_or(File{});
}

// Reads "alpha\n" in chunks of 4 as 4 bytes, 2 bytes and then the end. `chunk` must be above 0,
// since a count of 0 also stops the loop.
std::string readAll(File& file, std::size_t chunk) {
  std::string out;
  std::vector<char> buffer(chunk);
  while (true) {
    const ReadResult got = file.read(buffer);
    EXPECT_FALSE(got.Err.has_value());
    // Leaves before appending, so this relies on the end being reported by a read of its own,
    // without bytes.
    if (got.EndOfData || got.Err || got.Count == 0) return out;
    out.append(buffer.data(), got.Count);
  }
}

// The children of one directory stand together, ordered by the bytes of their names without the
// closing slash. So "a" comes before "a-b" and "a.txt", while sorting whole paths would put
// "fix/a/" after both, since "-" and "." are lower than "/". Capitals come before small letters,
// and names outside ASCII last.
TEST(Tree, TableIsSortedByParentThenName) {
  const std::vector<std::string_view> want = {
      "fix/",          "fix/B.txt",     "fix/a/",           "fix/a-b/",
      "fix/a.txt",     "fix/deep/",     "fix/\xC3\xA9.txt", "fix/a/one.txt",
      "fix/a/two.txt", "fix/a-b/x.bin", "fix/deep/er/",     "fix/deep/er/est.txt",
  };
  std::vector<std::string_view> got;
  for (const Entry& entry : tree().entries()) got.push_back(entry.Path);
  EXPECT_EQ(got, want);
}

// Directories are found without a closing slash although their table entries have one. Paths are
// not cleaned: "fix//a" or "fix/./a.txt" is a miss even though its cleaned form exists.
TEST(Tree, LookupFindsOnlyValidExactPaths) {
  constexpr struct {
    std::string_view path;
    bool found;
    bool dir;
    std::string_view name;
  } kCases[] = {
      {".", true, true, "."},
      {"fix", true, true, "fix"},
      {"fix/a", true, true, "a"},
      {"fix/a-b", true, true, "a-b"},
      {"fix/deep/er", true, true, "er"},
      {"fix/a.txt", true, false, "a.txt"},
      {"fix/B.txt", true, false, "B.txt"},
      {"fix/a/one.txt", true, false, "one.txt"},
      {"fix/a-b/x.bin", true, false, "x.bin"},
      {"fix/\xC3\xA9.txt", true, false, "\xC3\xA9.txt"},
      {"fix/deep/er/est.txt", true, false, "est.txt"},
      {"", false, false, ""},
      {"/fix", false, false, ""},
      {"fix/", false, false, ""},
      {"fix/a/", false, false, ""},
      {"fix//a", false, false, ""},
      {"./fix", false, false, ""},
      {"fix/./a.txt", false, false, ""},
      {"fix/../fix", false, false, ""},
      {"fix/a/../a.txt", false, false, ""},
      {"./fix/a.txt", false, false, ""},
      {"fix/.", false, false, ""},
      {"fix/..", false, false, ""},
      {"fix/a/.", false, false, ""},
      {"fix/a/..", false, false, ""},
      {"/", false, false, ""},
      {"..", false, false, ""},
      {"fix/b.txt", false, false, ""},     // the file is B.txt
      {"fix/A.TXT", false, false, ""},
      {"FIX", false, false, ""},
      {"fix/\xE9.txt", false, false, ""},  // not UTF-8
      {"fix/\xC3", false, false, ""},
      {"fix/a\\one.txt", false, false, ""},  // a backslash is no separator
      {"fix/a/one", false, false, ""},
      {"fix/a/one.txtx", false, false, ""},
      {"fi", false, false, ""},
      {"fix/a/one.txt/x", false, false, ""},
      {"fix/deep/est.txt", false, false, ""},
      // Misses in a parent's or a name's first eight bytes, and in the
      // rest past them.
      {"fix/deeq/er/est.txt", false, false, ""},
      {"fix/deep/es/est.txt", false, false, ""},
      {"fix/deep/er/est.txs", false, false, ""},
      {"fix/deep/er/est.txtt", false, false, ""},
      {"fix/deep/er/ess.txt", false, false, ""},
      {"!", false, false, ""},  // before every entry
      {"zzz", false, false, ""},  // after every entry
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
    const OpenResult opened = tree().open(c.path);
    // Asserted, not just expected, because the lines below use the handle or the error depending
    // on `found`. Exactly one of the two is present.
    ASSERT_EQ(opened.Handle.has_value(), c.found);
    ASSERT_EQ(opened.Err.has_value(), !c.found);
    // The lookup that checks every element first finds the same.
    const OpenResult checked = tree().openChecked(c.path);
    ASSERT_EQ(checked.Handle.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(checked.Handle->path(), opened.Handle->path());
    } else {
      EXPECT_EQ(checked.Err->message(), opened.Err->message());
    }
    if (!c.found) {
      // A badly formed path gives the same kind of error as a missing file, so a caller cannot
      // tell them apart. The message repeats the path as it was given.
      EXPECT_EQ(opened.Err->Kind, ErrorKind::kNotFound);
      EXPECT_EQ(opened.Err->message(), "open " + std::string(c.path) + ": file does not exist");
      // stat's message also says "open", as the lookup is the step that fails.
      EXPECT_EQ(tree().stat(c.path).Err->message(), opened.Err->message());
      continue;
    }
    EXPECT_EQ(opened.Handle->isDir(), c.dir);
    // The name is the last element only: "er" for "fix/deep/er". The root is called ".".
    EXPECT_EQ(opened.Handle->stat().Name, c.name);
    EXPECT_EQ(tree().stat(c.path).Info.Name, c.name);
  }
}

// Directories report size 0. The 269 bytes of x.bin are the 256 byte values and the 13 bytes of
// escapes after them.
TEST(Tree, MetadataOfFilesDirectoriesAndRoot) {
  constexpr struct {
    std::string_view path;
    std::string_view name;
    std::int64_t size;
    bool dir;
    std::uint32_t mode;
  } kCases[] = {
      {".", ".", 0, true, kDirMode},
      {"fix", "fix", 0, true, kDirMode},
      {"fix/deep/er", "er", 0, true, kDirMode},
      {"fix/a.txt", "a.txt", 6, false, kFileMode},
      {"fix/a/two.txt", "two.txt", 0, false, kFileMode},
      {"fix/a-b/x.bin", "x.bin", 269, false, kFileMode},
  };
  // Checked by the compiler: the lack of a modification time belongs to the type, not to a single
  // file.
  static_assert(FileInfo::kModTimeIsZero);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const StatResult got = tree().stat(c.path);
    ASSERT_FALSE(got.Err.has_value());
    EXPECT_EQ(got.Info.Name, c.name);
    EXPECT_EQ(got.Info.Size, c.size);
    EXPECT_EQ(got.Info.IsDir, c.dir);
    EXPECT_EQ(got.Info.Mode, c.mode);
  }
}

// The order is that of the table, and a listing goes one level deep: "fix/deep" shows "er/" but
// not the file below it.
TEST(Tree, ListingsByPathAreInByteOrder) {
  const struct {
    std::string_view path;
    std::vector<std::string> want;
  } kCases[] = {
      {".", {"fix/"}},
      {"fix", {"B.txt", "a/", "a-b/", "a.txt", "deep/", "\xC3\xA9.txt"}},
      {"fix/a", {"one.txt", "two.txt"}},
      {"fix/a-b", {"x.bin"}},
      {"fix/deep", {"er/"}},
      {"fix/deep/er", {"est.txt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const ReadDirResult got = tree().readDir(c.path);
    ASSERT_FALSE(got.Err.has_value());
    EXPECT_EQ(names(got.Entries), c.want);
  }
  const ReadDirResult entries = tree().readDir("fix");
  // Stops the test before the fixed positions 1 and 3 are read from a shorter list.
  ASSERT_EQ(entries.Entries.size(), 6u);
  EXPECT_EQ(entries.Entries[3].Info.Size, 6);
  EXPECT_EQ(entries.Entries[3].Info.Mode, kFileMode);
  EXPECT_EQ(entries.Entries[1].Info.Mode, kDirMode);
}

// The verb tells the two failures apart: "read" when the path exists but is a file, "open" when
// the lookup itself found nothing. The entries stay empty in both cases.
TEST(Tree, ListingByPathFailures) {
  constexpr struct {
    std::string_view path;
    std::string_view message;
  } kCases[] = {
      {"fix/a.txt", "read fix/a.txt: not a directory"},
      {"fix/a/two.txt", "read fix/a/two.txt: not a directory"},
      {"fix/nope", "open fix/nope: file does not exist"},
      {"fix/", "open fix/: file does not exist"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const ReadDirResult got = tree().readDir(c.path);
    ASSERT_TRUE(got.Err.has_value());
    EXPECT_EQ(got.Err->message(), c.message);
    EXPECT_TRUE(got.Entries.empty());
  }
}

// One handle goes through all the steps, so each starts where the one before stopped. Three steps
// of 2 use up the six entries, and the end is reported only by the next call with a positive
// count. With a count of 0 or below, an empty result is a normal answer and not the end.
TEST(Tree, ListingInSteps) {
  File dir = openOrFail("fix");
  const struct {
    int n;
    std::vector<std::string> want;
    bool endOfData;
  } kSteps[] = {
      {2, {"B.txt", "a/"}, false},
      {2, {"a-b/", "a.txt"}, false},
      {2, {"deep/", "\xC3\xA9.txt"}, false},
      {2, {}, true},
      {2, {}, true},
      {-1, {}, false},
      {0, {}, false},
  };
  for (const auto& step : kSteps) {
    const ListResult got = dir.readDir(step.n);
    ASSERT_FALSE(got.Err.has_value());
    EXPECT_EQ(names(got.Entries), step.want);
    EXPECT_EQ(got.EndOfData, step.endOfData);
  }

  // A count above what is left returns the rest; n <= 0 after a partial
  // listing returns the rest too.
  File rest = openOrFail("fix");
  EXPECT_EQ(names(rest.readDir(4).Entries), (std::vector<std::string>{"B.txt", "a/", "a-b/", "a.txt"}));
  EXPECT_EQ(names(rest.readDir(0).Entries), (std::vector<std::string>{"deep/", "\xC3\xA9.txt"}));
  File all = openOrFail("fix");
  // Asking for more than there is gives all six entries and does not yet report the end; that
  // takes a second call.
  const ListResult first = all.readDir(100);
  EXPECT_EQ(first.Entries.size(), 6u);
  EXPECT_FALSE(first.EndOfData);
  EXPECT_TRUE(all.readDir(100).EndOfData);

  // The root lists its one directory; handles keep their own position.
  File root = openOrFail(".");
  File other = openOrFail(".");
  EXPECT_EQ(names(root.readDir(1).Entries), std::vector<std::string>{"fix/"});
  EXPECT_TRUE(root.readDir(1).EndOfData);
  EXPECT_EQ(names(other.readDir(-1).Entries), std::vector<std::string>{"fix/"});
}

// Small chunks must join to the same bytes as one large read, and the handle must finish exactly
// at the size: "deepest\n" in chunks of 3 comes as 3, 3 and 2, and ends at offset 8.
TEST(Tree, ReadsFromTheOffset) {
  const struct {
    std::string_view path;
    std::size_t chunk;
    std::string want;
  } kCases[] = {
      {"fix/a.txt", 64, "alpha\n"},
      {"fix/a.txt", 4, "alpha\n"},
      {"fix/a.txt", 1, "alpha\n"},
      {"fix/a/one.txt", 1, "1"},
      {"fix/a/two.txt", 8, ""},
      {"fix/deep/er/est.txt", 3, "deepest\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.path << " in chunks of " << c.chunk);
    File file = openOrFail(c.path);
    EXPECT_EQ(readAll(file, c.chunk), c.want);
    EXPECT_EQ(file.offset(), static_cast<std::int64_t>(c.want.size()));
  }

  File file = openOrFail("fix/a.txt");
  char buffer[16];
  const ReadResult whole = file.read(buffer);
  EXPECT_EQ(whole.Count, 6u);
  // The read that takes the last byte does not report the end, even with room left in the buffer.
  // The next one does, with count 0 and no error.
  EXPECT_FALSE(whole.EndOfData);
  EXPECT_EQ(std::string_view(buffer, whole.Count), "alpha\n");
  const ReadResult after = file.read(buffer);
  EXPECT_EQ(after.Count, 0u);
  EXPECT_TRUE(after.EndOfData);
  EXPECT_FALSE(after.Err.has_value());

  // An empty buffer before the end reads nothing and is not the end.
  File fresh = openOrFail("fix/a.txt");
  // A count of 0 is therefore not enough to detect the end; EndOfData has to be checked.
  const ReadResult empty = fresh.read(std::span<char>());
  EXPECT_EQ(empty.Count, 0u);
  EXPECT_FALSE(empty.EndOfData);
}

// Covers every byte value, then sequences that are awkward in a C++ literal, such as a zero byte
// or an escape followed by a digit.
TEST(Tree, BinaryContentSurvivesTheBuild) {
  std::string want;
  for (int byte = 0; byte < 256; ++byte) want.push_back(static_cast<char>(byte));
  // The length is given because the literal starts with a zero byte, where a plain conversion
  // would stop. It is written in pieces so that the digits after the hex escapes are not read as
  // part of them.
  want += std::string_view("\x00" "7" "\x01" "8" "\xFF" "9?" "?=\"\\\n0", 13);
  EXPECT_EQ(tree().readFile("fix/a-b/x.bin").Bytes, want);
  File file = openOrFail("fix/a-b/x.bin");
  // Seven does not divide 269, so the last read is a short one: 38 full chunks and 3 bytes.
  EXPECT_EQ(readAll(file, 7), want);
  EXPECT_EQ(tree().readFile("fix/\xC3\xA9.txt").Bytes, "acute\n");
}

TEST(Tree, DirectoryHandleFailures) {
  File dir = openOrFail("fix/a");
  // A handle knows its directory by the table's path, with the closing slash, so its messages have
  // it too. Calls by path repeat the caller's spelling, as in "read fix/a: is a directory".
  EXPECT_EQ(dir.path(), "fix/a/");
  char buffer[4];
  const ReadResult read = dir.read(buffer);
  ASSERT_TRUE(read.Err.has_value());
  EXPECT_EQ(read.Err->Kind, ErrorKind::kIsDirectory);
  EXPECT_EQ(read.Err->message(), "read fix/a/: is a directory");
  EXPECT_EQ(read.Count, 0u);

  const SeekResult seek = dir.seek(1, Whence::kStart);
  ASSERT_TRUE(seek.Err.has_value());
  EXPECT_EQ(seek.Err->message(), "seek fix/a/: invalid argument");
  // The failed read and seek have not moved the listing: both names are still there.
  EXPECT_EQ(names(dir.readDir(-1).Entries), (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_TRUE(dir.content().empty());

  File root = openOrFail(".");
  // The root has no slash in its messages; it goes by ".".
  EXPECT_EQ(root.read(buffer).Err->message(), "read .: is a directory");

  File file = openOrFail("fix/a.txt");
  const ListResult list = file.readDir(-1);
  ASSERT_TRUE(list.Err.has_value());
  EXPECT_EQ(list.Err->message(), "read fix/a.txt: not a directory");
}

// Every row starts at offset 2 of a 6-byte file, and a target from 0 to 6 is allowed, the size
// itself included. So 4 from the current place lands on 6, while 5 would give 7 and is refused.
// The largest and smallest offsets check that the sum is tested without wrapping round into range.
TEST(Tree, SeekBounds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr struct {
    std::int64_t offset;
    Whence whence;
    bool ok;
    std::int64_t want;  // the offset afterwards
  } kCases[] = {
      {6, Whence::kStart, true, 6},    // exactly the size
      {0, Whence::kStart, true, 0},
      {7, Whence::kStart, false, 2},
      {-1, Whence::kStart, false, 2},
      {3, Whence::kCurrent, true, 5},
      {4, Whence::kCurrent, true, 6},
      {5, Whence::kCurrent, false, 2},
      {-2, Whence::kCurrent, true, 0},
      {-3, Whence::kCurrent, false, 2},
      {kMax, Whence::kCurrent, false, 2},
      {0, Whence::kEnd, true, 6},
      {-6, Whence::kEnd, true, 0},
      {-1, Whence::kEnd, true, 5},
      {-7, Whence::kEnd, false, 2},
      {1, Whence::kEnd, false, 2},
      {kMax, Whence::kEnd, false, 2},
      {std::numeric_limits<std::int64_t>::min(), Whence::kEnd, false, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "seek " << c.offset << " whence " << static_cast<int>(c.whence));
    File file = openOrFail("fix/a.txt");
    ASSERT_EQ(file.seek(2, Whence::kStart).Offset, 2);
    const SeekResult got = file.seek(c.offset, c.whence);
    EXPECT_EQ(got.Err.has_value(), !c.ok);
    if (c.ok) {
      EXPECT_EQ(got.Offset, c.want);
    } else {
      EXPECT_EQ(got.Err->Kind, ErrorKind::kInvalidArgument);
      EXPECT_EQ(got.Err->message(), "seek fix/a.txt: invalid argument");
    }
    // After a refused seek this is 2 again: a failure must not move the handle.
    EXPECT_EQ(file.offset(), c.want);
    char buffer[8];
    // The read shows that the offset is really used: from 2 it gives "pha\n", and from 6 nothing,
    // where substr is still allowed.
    EXPECT_EQ(std::string(buffer, file.read(buffer).Count), std::string("alpha\n").substr(c.want));
  }

  File file = openOrFail("fix/a.txt");
  // Seeking to the size is no error; the end shows up at the next read.
  ASSERT_FALSE(file.seek(6, Whence::kStart).Err.has_value());
  char buffer[8];
  EXPECT_TRUE(file.read(buffer).EndOfData);
}

TEST(Tree, ReadFileGivesAFreshCopy) {
  ReadFileResult first = tree().readFile("fix/a.txt");
  ASSERT_FALSE(first.Err.has_value());
  EXPECT_EQ(first.Bytes, "alpha\n");
  // Changes the caller's bytes only. A second readFile and a new handle must still see the
  // original text.
  first.Bytes[0] = 'X';
  EXPECT_EQ(tree().readFile("fix/a.txt").Bytes, "alpha\n");
  EXPECT_EQ(openOrFail("fix/a.txt").content(), "alpha\n");
  // An empty file reads as "" and is no failure.
  EXPECT_EQ(tree().readFile("fix/a/two.txt").Bytes, "");

  // A directory is reported as such, while a file name with a closing slash is not found at all.
  constexpr struct {
    std::string_view path;
    std::string_view message;
  } kFailures[] = {
      {"fix/a", "read fix/a: is a directory"},
      {".", "read .: is a directory"},
      {"fix/zz", "open fix/zz: file does not exist"},
      {"fix/a.txt/", "open fix/a.txt/: file does not exist"},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.path);
    const ReadFileResult got = tree().readFile(c.path);
    ASSERT_TRUE(got.Err.has_value());
    EXPECT_EQ(got.Err->message(), c.message);
  }
}

// Compares addresses, not only text: handles to one file view the bytes in the table itself and no
// copy is made. Position 1 is B.txt, as the sorted table shows.
TEST(Tree, ContentIsServedByReference) {
  const File one = openOrFail("fix/B.txt");
  const File two = openOrFail("fix/B.txt");
  EXPECT_EQ(one.content(), "upper\n");
  EXPECT_EQ(one.content().data(), two.content().data());
  EXPECT_EQ(one.content().data(), tree().entries()[1].Content.data());
}

// The offset belongs to the handle, not to the file: after one handle has read three bytes the
// other still starts at 0 and reads "alp" as well.
TEST(Tree, FileHandlesMoveIndependently) {
  File one = openOrFail("fix/a.txt");
  File two = openOrFail("fix/a.txt");
  char buffer[3];
  ASSERT_EQ(one.read(buffer).Count, 3u);
  EXPECT_EQ(one.offset(), 3);
  EXPECT_EQ(two.offset(), 0);
  ASSERT_EQ(two.read(buffer).Count, 3u);
  EXPECT_EQ(std::string_view(buffer, 3), "alp");
}

TEST(Tree, EmptyTreeHasOnlyTheRoot) {
  // Being constexpr, this also shows that a tree can be built at compile time. The root is there
  // without any entry of its own.
  constexpr Tree kEmpty{std::span<const Entry>()};
  OpenResult root = kEmpty.open(".");
  ASSERT_TRUE(root.Handle.has_value());
  const ListResult list = root.Handle->readDir(1);
  EXPECT_TRUE(list.Entries.empty());
  // With nothing to list, the first call with a positive count already reports the end.
  EXPECT_TRUE(list.EndOfData);
  EXPECT_EQ(kEmpty.open("x").Err->message(), "open x: file does not exist");
}

// No element may be empty, "." or "..", except that "." alone names the root; longer runs of dots
// such as "..." are ordinary names. The bytes must be well-formed UTF-8, and a backslash is a
// plain character.
TEST(ValidPath, Table) {
  constexpr struct {
    std::string_view path;
    bool valid;
  } kCases[] = {
      {".", true},
      {"a", true},
      {"a/b/c", true},
      {".a", true},
      {"a..", true},
      {"...", true},
      {"a\\b", true},
      {"\\", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},  // four bytes
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"", false},
      {"/", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"./a", false},
      {"a/.", false},
      {"..", false},
      {"a/../b", false},
      {"\xFF", false},
      {"a/\x80", false},              // lone continuation byte
      {"\xC0\xAF", false},            // overlong "/"
      {"\xE0\x80\xAF", false},        // overlong "/"
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF4\x90\x80\x80", false},    // above U+10FFFF
      {"\xC3", false},                // cut short
      {"\xE2\x82", false},            // cut short
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
    EXPECT_EQ(validPath(c.path), c.valid);
  }
}

// The usual form is the operation, the path and the reason. A pattern error gives the reason
// alone, even though the path field is set.
TEST(Error, Messages) {
  const struct {
    Error err;
    std::string_view want;
  } kCases[] = {
      {{ErrorKind::kNotFound, "open", "public/x"}, "open public/x: file does not exist"},
      {{ErrorKind::kIsDirectory, "read", "public/"}, "read public/: is a directory"},
      {{ErrorKind::kNotADirectory, "read", "public/out.css"}, "read public/out.css: not a directory"},
      {{ErrorKind::kInvalidArgument, "seek", "public/out.css"}, "seek public/out.css: invalid argument"},
      {{ErrorKind::kSyntax, "", "templates/["}, "syntax error in pattern"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.err.message(), c.want);
}

}  // namespace
}  // namespace tallycard::embed
