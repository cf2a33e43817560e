#pragma once
// A record to render templates with, and a one-call renderer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tmpl/executor.h"
#include "tmpl/parser.h"

namespace tallycard::tmpl::testing {

struct Probe {
  std::string V;
  std::int64_t N = 0;
  std::vector<std::string> L;
};

struct Rendered {
  ExecResult Result;
  std::string Text;
};

}  // namespace tallycard::tmpl::testing

namespace tallycard::tmpl {

template <>
struct Fields<testing::Probe> {
  static constexpr std::string_view kName = "Probe";
  static constexpr auto kFields = std::tuple{
      field("V", &testing::Probe::V),
      field("N", &testing::Probe::N),
      field("L", &testing::Probe::L),
  };
};

}  // namespace tallycard::tmpl

namespace tallycard::tmpl::testing {

// Parses `text` as the one template "t" and executes it with `data`.
inline Rendered render(std::string_view text, Value data) {
  Set set;
  ParseResult parsed = parse(set, "t", std::string(text));
  EXPECT_TRUE(parsed.ok()) << parsed.Message;
  StringOutput out;
  ExecResult result = execute(set, data, out);
  return {result, out.text()};
}

inline Rendered render(std::string_view text, const Probe& probe) {
  return render(text, Value::of(probe));
}

}  // namespace tallycard::tmpl::testing
