// The program's own two trees, as built from templates/ and public/.

#include "embed/trees.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tallycard::embed {
namespace {

// Copies the paths into strings in table order, so that they compare directly with a list of
// literals.
std::vector<std::string> tablePaths(const Tree& tree) {
  std::vector<std::string> out;
  for (const Entry& entry : tree.entries()) out.emplace_back(entry.Path);
  return out;
}

// A failed listing is recorded and yields an empty result, so the caller's comparison fails as
// well without ending the test.
std::vector<std::string> listing(const Tree& tree, std::string_view path) {
  const ReadDirResult got = tree.readDir(path);
  EXPECT_FALSE(got.Err.has_value()) << path;
  std::vector<std::string> out;
  for (const DirEntry& entry : got.Entries) {
    out.push_back(std::string(entry.Info.Name) + (entry.Info.IsDir ? "/" : ""));
  }
  return out;
}

// Whatever the folders hold: every entry is found by its own path, and
// every directory lists its entries in strictly rising byte order.
void expectConsistent(const Tree& tree) {
  for (const Entry& entry : tree.entries()) {
    std::string_view path = entry.Path;
    const bool dir = path.back() == '/';
    // open takes directories without the slash that the table gives them. The handle must then
    // report the stored form again, slash included.
    if (dir) path.remove_suffix(1);
    const OpenResult opened = tree.open(path);
    // A failed ASSERT leaves only this helper; the test that called it carries on with its own
    // checks.
    ASSERT_TRUE(opened.Handle.has_value()) << path;
    EXPECT_EQ(opened.Handle->path(), entry.Path);
    EXPECT_EQ(opened.Handle->isDir(), dir);
    if (!dir) continue;
    const std::vector<std::string> names = listing(tree, path);
    for (std::size_t i = 1; i < names.size(); ++i) {
      std::string_view before = names[i - 1], after = names[i];
      // The slash must go before comparing, since it is not part of the name. Kept on, "a/" would
      // sort after "a-b/" and a correct order would fail.
      if (before.back() == '/') before.remove_suffix(1);
      if (after.back() == '/') after.remove_suffix(1);
      // Strictly less, so a name listed twice fails as well as one out of order.
      EXPECT_LT(before, after) << "in " << path;
    }
  }
}

TEST(Trees, PublicContentIsTheServedTree) {
  const Tree& tree = publicContent();
  expectConsistent(tree);
  // The list is complete, so adding, removing or renaming a file in the folder means changing it
  // here too. Files directly in public/ come before the contents of fonts/, because rows are
  // grouped by parent.
  const std::vector<std::string> want = {
      "public/",
      "public/fonts/",
      "public/images/",
      "public/out.css",
      "public/some-text.txt",
      "public/fonts/HankenGrotesk-VariableFont_wght.ttf",
      "public/fonts/README.txt",
      "public/fonts/static/",
      "public/fonts/static/HankenGrotesk-Bold.ttf",
      "public/fonts/static/HankenGrotesk-ExtraBold.ttf",
      "public/fonts/static/HankenGrotesk-Medium.ttf",
      "public/images/favicon-32x32.png",
      "public/images/icon-memory.svg",
      "public/images/icon-reaction.svg",
      "public/images/icon-verbal.svg",
      "public/images/icon-visual.svg",
  };
  EXPECT_EQ(tablePaths(tree), want);
  EXPECT_EQ(listing(tree, "."), std::vector<std::string>{"public/"});
  EXPECT_EQ(listing(tree, "public"),
            (std::vector<std::string>{"fonts/", "images/", "out.css", "some-text.txt"}));
  EXPECT_EQ(listing(tree, "public/fonts"),
            (std::vector<std::string>{"HankenGrotesk-VariableFont_wght.ttf", "README.txt", "static/"}));
  EXPECT_EQ(listing(tree, "public/fonts/static"),
            (std::vector<std::string>{"HankenGrotesk-Bold.ttf", "HankenGrotesk-ExtraBold.ttf",
                                      "HankenGrotesk-Medium.ttf"}));
  EXPECT_EQ(listing(tree, "public/images"),
            (std::vector<std::string>{"favicon-32x32.png", "icon-memory.svg", "icon-reaction.svg",
                                      "icon-verbal.svg", "icon-visual.svg"}));
  // Pins the size of the text file in bytes, so an edit that changes its length shows up here.
  EXPECT_EQ(tree.stat("public/some-text.txt").Info.Size, 12);
  // Lookup is case-sensitive on each platform, as it compares with the table and not with a file
  // system.
  EXPECT_TRUE(tree.stat("public/OUT.CSS").Err.has_value());
}

TEST(Trees, TemplatesHoldsThePageTemplates) {
  const Tree& tree = templates();
  expectConsistent(tree);
  const std::vector<std::string> want = {
      "templates/",
      "templates/index.html",
      "templates/summary-component.html",
  };
  EXPECT_EQ(tablePaths(tree), want);
  EXPECT_EQ(listing(tree, "."), std::vector<std::string>{"templates/"});
  const GlobResult index = tree.glob("templates/index.html");
  EXPECT_EQ(index.Matches, std::vector<std::string>{"templates/index.html"});
  // The star matches both files but not the row "templates/" itself, and the matches come in table
  // order. A pattern without wildcards, as above, yields just the path it names.
  const GlobResult all = tree.glob("templates/*");
  EXPECT_EQ(all.Matches, (std::vector<std::string>{"templates/index.html", "templates/summary-component.html"}));
}

}  // namespace
}  // namespace tallycard::embed
