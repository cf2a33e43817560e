#pragma once
// The fixed results that the score card shows.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::app {

struct Category {
  std::string Name;
  std::string ColorHsl;  // "0deg 100% 67%": hue, saturation, lightness
  std::int64_t Score = 0;
  std::string IconPath;  // absolute path under the static route
};

struct ResultsSummaryData {
  // Shared by every copy of the record and never changed.
  std::shared_ptr<const std::vector<Category>> Categories;
  std::int64_t TotalScore = 0;
  std::int64_t UpperPercent = 0;
};

// "/static/public/images/icon-<categoryName>.svg", the key put in verbatim.
std::string iconPath(std::string_view categoryName);

// The one record of results, built once at start-up.
ResultsSummaryData buildResultsData();

}  // namespace tallycard::app
