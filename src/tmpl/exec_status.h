#pragma once
// Why planning or executing a template set failed.

#include <cstdint>

namespace tallycard::tmpl {

enum class ExecStatus : std::uint8_t {
  kOk,
  kNoTemplate,   // the set is empty, or a call names no template
  kUnplaceable,  // an action, or a template's end, where escaping cannot follow
  kBadData,      // a missing field, a field of a non-record, a value that cannot be shown
  kTooDeep,      // ranges and calls nested deeper than kMaxDepth
};

}  // namespace tallycard::tmpl
