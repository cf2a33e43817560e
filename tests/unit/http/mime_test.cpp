/*
 * Checks how MimeTable maps a file extension to a content type, from its built-in entries and from
 * two kinds of database file. Each test builds its own table from a list of glob files and a list
 * of type files and compares lookups, where an empty answer means that no type is known. A glob
 * file that opens keeps the type files out, and with no file of either kind the built-ins remain.
 * The later tests cover a very long line and lookups from several threads. The fixture directory
 * must hold the named files, but none of the no-such ones.
 */
#include "http/mime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallycard::http {
namespace {

// The directory comes from a macro the build has to define as a string; the tests append "/name"
// to it, so it needs no slash at its end.
const std::string kFixtures = TALLYCARD_HTTP_FIXTURES;

// One expected answer: the extension as passed in, with its dot, and the full type including
// parameters. An empty Type expects no match.
struct Lookup {
  std::string_view Extension;
  std::string_view Type;
};

void expectTypes(const MimeTable& table, std::initializer_list<Lookup> lookups) {
  for (const Lookup& lookup : lookups) {
    // The extension is printed in quotes so that a failure on the empty string or on "." can still
    // be read.
    EXPECT_EQ(table.typeByExtension(lookup.Extension), lookup.Type) << "extension \"" << lookup.Extension << "\"";
  }
}

// Both paths name files that do not exist, so a missing database must leave the built-ins in
// place. The rows for "" and "png" show that a lookup needs the leading dot.
TEST(MimeTable, BuiltinsWithoutDatabase) {
  MimeTable table({kFixtures + "/no-such-globs2"}, {kFixtures + "/no-such.types"});
  expectTypes(table, {
                         {".avif", "image/avif"},
                         {".css", "text/css; charset=utf-8"},
                         {".gif", "image/gif"},
                         {".htm", "text/html; charset=utf-8"},
                         {".html", "text/html; charset=utf-8"},
                         {".jpeg", "image/jpeg"},
                         {".jpg", "image/jpeg"},
                         {".js", "text/javascript; charset=utf-8"},
                         {".json", "application/json"},
                         {".mjs", "text/javascript; charset=utf-8"},
                         {".pdf", "application/pdf"},
                         {".png", "image/png"},
                         {".svg", "image/svg+xml"},
                         {".wasm", "application/wasm"},
                         {".webp", "image/webp"},
                         {".xml", "text/xml; charset=utf-8"},
                         // Lower case is tried second.
                         {".PNG", "image/png"},
                         {".Css", "text/css; charset=utf-8"},
                         // Neither the tree's fonts nor its text files.
                         {".ttf", ""},
                         {".txt", ""},
                         {"", ""},
                         {".", ""},
                         {"png", ""},
                     });
}

// The first glob file that opens is read alone: neither the later glob file
// nor the type files count.
TEST(MimeTable, GlobFile) {
  // The missing first path must be passed over and the search must go on to globs2. The type file
  // does exist, so the empty answers for .txt and .one below show that it was not consulted.
  MimeTable table({kFixtures + "/no-such-globs2", kFixtures + "/globs2", kFixtures + "/globs2-unread"},
                  {kFixtures + "/mime.types"});
  // Text types without a charset get "; charset=utf-8" at the end, after parameters they already
  // have, as .two shows. One that names a charset in any letter case keeps it: .late stays at
  // CharSet=latin1 with nothing added.
  expectTypes(table, {
                         {".html", "text/html; charset=utf-8"},  // a built-in is never replaced
                         {".svg", "image/svg+xml"},
                         {".first", "application/x-first"},  // the first type seen wins
                         {".FIRST", "application/x-first"},
                         {".tx", "text/x-plain; charset=utf-8"},
                         {".cs", "text/x-set; charset=iso-8859-1"},
                         {".par", "text/x-params; format=flowed; charset=utf-8"},
                         {".semi", "text/x-semi; charset=utf-8"},
                         {".two", "text/x-two; a=1; b=\"2;3\"; charset=utf-8"},
                         {".late", "text/x-late-charset; a=1; CharSet=latin1"},
                         {".ttf", "font/ttf"},
                         {".flags", "application/x-flags"},
                         {".UPPER", "application/x-Upper"},
                         {".upper", "application/x-Upper"},
                         {".Upper", "application/x-Upper"},
                         {".later", "application/x-after-blank"},
                         {".crlf", "application/x-crlf"},
                         {".last", "application/x-last"},  // no line end at the end of the file
                         // Globs that are not "*." and a bare extension.
                         {".[ch]", ""},
                         {".a?", ""},
                         {".b*", ""},
                         {".", ""},
                         {"x", ""},
                         // Comment, no weight, too few fields, malformed types.
                         {".comment", ""},
                         {".noweight", ""},
                         {".bad", ""},
                         {".empty", ""},
                         {".other", ""},
                         {".one", ""},
                         {".txt", ""},
                     });
}

// Only when no glob file opens: every type file, in order, each entry
// replacing earlier ones, built-ins included.
TEST(MimeTable, TypeFiles) {
  // The missing file between the two others must not end the reading, or .css would not be
  // replaced by an entry from a type file and .rep would miss its later one.
  MimeTable table({kFixtures + "/no-such-globs2"},
                  {kFixtures + "/mime.types", kFixtures + "/no-such.types", kFixtures + "/mime2.types"});
  // Here .css turns into image/x-css, while the glob test keeps the built-in for .html: type files
  // overwrite and glob files do not. The two formats must not be merged under one rule.
  expectTypes(table, {
                         {".txt", "text/plain; charset=utf-8"},
                         {".text", "text/plain; charset=utf-8"},
                         {".one", "application/x-one"},
                         {".rep", "application/x-replacer"},
                         {".other", "application/x-other"},
                         {".css", "image/x-css"},
                         {".png", "image/png"},
                         {".h1", "application/x-hash"},
                         {".h2", ""},  // "#" ends the line
                         {".h3", ""},
                         {".cmt", ""},
                         {".ind", "application/x-indented"},
                         {".tab1", "application/x-tabs"},
                         {".tab2", "application/x-tabs"},
                         {".lat", "text/html;charset=latin1"},
                         // Blanks separate the fields: the type is "text/x-params;".
                         {".par", "text/x-params; charset=utf-8"},
                         {".format=flowed", "text/x-params; charset=utf-8"},
                         {".up", "TEXT/X-UP"},  // not "text/": no charset added
                         {".paren", ""},
                         {".MiXeD", "application/x-Mixed"},
                         {".mixed", "application/x-Mixed"},
                         {".MIXED", "application/x-Mixed"},
                     });
}

// The first line carries an extension of 200,000 letters, far more than a usual line buffer. The
// lookup of .after succeeds only if the reader gets past that line and still finds the start of
// the next one.
TEST(MimeTable, LongLinesDoNotStopTheFile) {
  const std::string path = ::testing::TempDir() + "/files_mime_long_globs2";
  {
    // The stream lives in its own block so that it is flushed and closed before the table can open
    // the path.
    std::ofstream out(path, std::ios::binary);
    out << "50:application/x-long:*." << std::string(200000, 'a') << "\n";
    out << "50:application/x-after:*.after\n";
  }
  MimeTable table({path}, {});
  expectTypes(table, {{".after", "application/x-after"}});
  // The file goes away after the lookup, since it has to exist whenever the table reads it, be it
  // at construction or at the first lookup.
  std::remove(path.c_str());
}

// Eight threads ask a new table for the same extension with no lookup before them, so any work the
// table leaves to its first lookup is raced for. Each must get the full answer and not a
// half-filled table's.
TEST(MimeTable, ConcurrentFirstLookups) {
  MimeTable table({kFixtures + "/globs2"}, {});
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes its own element, and the vector never moves
  // its storage under them.
  std::vector<std::string_view> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run; table and got
    // are shared by reference and outlive the joins.
    threads.emplace_back([&table, &got, i] { got[i] = table.typeByExtension(".ttf"); });
  }
  // Joining first makes the threads' writes visible here, and the table is still alive when the
  // views are read.
  for (std::thread& thread : threads) thread.join();
  for (std::string_view type : got) EXPECT_EQ(type, "font/ttf");
}

}  // namespace
}  // namespace tallycard::http
