// The fixed results record.

#include "app/results.h"

#include <gtest/gtest.h>

namespace tallycard::app {
namespace {

// The key goes between "icon-" and ".svg" with no case folding, escaping or path clean-up, so
// callers must pass one that already matches a file name.
TEST(ResultsTest, IconPathPutsTheKeyInVerbatim) {
  EXPECT_EQ(iconPath("reaction"), "/static/public/images/icon-reaction.svg");
  EXPECT_EQ(iconPath("Mixed Case/../x"), "/static/public/images/icon-Mixed Case/../x.svg");
  EXPECT_EQ(iconPath(""), "/static/public/images/icon-.svg");
}

TEST(ResultsTest, TheRecordHoldsTheFourRowsAndTheTotals) {
  const ResultsSummaryData data = buildResultsData();
  EXPECT_EQ(data.TotalScore, 76);
  EXPECT_EQ(data.UpperPercent, 65);
  // Fatal on purpose, because the list is dereferenced below.
  ASSERT_NE(data.Categories, nullptr);
  const struct {
    const char* Name;
    const char* ColorHsl;
    std::int64_t Score;
    const char* IconPath;
  } kRows[] = {
      {"Reaction", "0deg 100% 67%", 80, "/static/public/images/icon-reaction.svg"},
      {"Memory", "39deg 100% 56%", 92, "/static/public/images/icon-memory.svg"},
      {"Verbal", "166deg 100% 37%", 61, "/static/public/images/icon-verbal.svg"},
      {"Visual", "234deg 85% 45%", 72, "/static/public/images/icon-visual.svg"},
  };
  // The sizes must agree before the loop, which indexes the record's list by the length of kRows.
  ASSERT_EQ(data.Categories->size(), std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].Name);
    const Category& row = (*data.Categories)[i];
    EXPECT_EQ(row.Name, kRows[i].Name);
    EXPECT_EQ(row.ColorHsl, kRows[i].ColorHsl);
    EXPECT_EQ(row.Score, kRows[i].Score);
    EXPECT_EQ(row.IconPath, kRows[i].IconPath);
  }
}

TEST(ResultsTest, CopiesShareTheOneListOfRows) {
  const ResultsSummaryData data = buildResultsData();
  const ResultsSummaryData copy = data;
  // Compares addresses, not contents: two lists with equal rows would fail. Copying the record
  // therefore copies a pointer, and the rows stay alive while any copy holds them.
  EXPECT_EQ(copy.Categories.get(), data.Categories.get());
}

}  // namespace
}  // namespace tallycard::app
