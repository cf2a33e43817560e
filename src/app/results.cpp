#include "app/results.h"

namespace tallycard::app {

std::string iconPath(std::string_view categoryName) {
  std::string path = "/static/public/images/icon-";
  path += categoryName;
  path += ".svg";
  return path;
}

ResultsSummaryData buildResultsData() {
  // The icon paths come first, in the order of the rows.
  std::string reaction = iconPath("reaction");
  std::string memory = iconPath("memory");
  std::string verbal = iconPath("verbal");
  std::string visual = iconPath("visual");

  auto categories = std::make_shared<std::vector<Category>>();
  categories->reserve(4);
  categories->push_back({"Reaction", "0deg 100% 67%", 80, std::move(reaction)});
  categories->push_back({"Memory", "39deg 100% 56%", 92, std::move(memory)});
  categories->push_back({"Verbal", "166deg 100% 37%", 61, std::move(verbal)});
  categories->push_back({"Visual", "234deg 85% 45%", 72, std::move(visual)});

  ResultsSummaryData data;
  data.Categories = std::move(categories);
  // Given values of their own, not derived from the rows.
  data.TotalScore = 76;
  data.UpperPercent = 65;
  return data;
}

}  // namespace tallycard::app
