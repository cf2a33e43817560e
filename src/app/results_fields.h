#pragma once
// How the templates see the results records: each field under its own
// name, borrowed from the record.

#include <tuple>

#include "app/results.h"
#include "tmpl/value.h"

namespace tallycard::tmpl {

template <>
struct Fields<app::Category> {
  static constexpr std::string_view kName = "Category";
  static constexpr auto kFields = std::tuple{
      field("Name", &app::Category::Name),
      field("ColorHsl", &app::Category::ColorHsl),
      field("Score", &app::Category::Score),
      field("IconPath", &app::Category::IconPath),
  };
};

template <>
struct Fields<app::ResultsSummaryData> {
  static constexpr std::string_view kName = "ResultsSummaryData";
  static constexpr auto kFields = std::tuple{
      field("Categories", &app::ResultsSummaryData::Categories),
      field("TotalScore", &app::ResultsSummaryData::TotalScore),
      field("UpperPercent", &app::ResultsSummaryData::UpperPercent),
  };
};

}  // namespace tallycard::tmpl
