#pragma once
// The escaping plan of a set: for each template and the HTML context it
// starts in, the bytes each text node writes and the escaper of each
// action. Derived before execution writes anything, into lists that the
// caller owns and may keep, emptied, for the next execution.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/context.h"
#include "tmpl/exec_status.h"
#include "tmpl/set.h"

namespace tallycard::tmpl {

struct NodePlan {
  std::uint32_t PieceBegin = 0;  // kText: its bytes are Plan::Pieces[PieceBegin, PieceEnd)
  std::uint32_t PieceEnd = 0;
  Escaper How = Escaper::kHtml;  // kField
  std::uint32_t Callee = 0;      // kCall: the analysis of the called template
  // Execution's memo for a chain of one link (".Name"): the type of the
  // record it was last read from (Value::typeKey) and the field's index
  // there. Null until then.
  const void* FieldType = nullptr;
  int FieldIndex = -1;
};

// One template, planned from one starting context.
struct Analysis {
  std::uint32_t Template = 0;
  Context Start;
  Context End;
  bool Done = false;
  bool Recursive = false;  // a call reached it before its end context was known
  // Its nodes' plans, parallel to the template's nodes, start at
  // Plan::Nodes[NodeBegin].
  std::uint32_t NodeBegin = 0;
};

// All analyses' node plans lie in one list, so a plan is three lists
// however many templates it covers.
struct Plan {
  std::vector<std::string_view> Pieces;
  std::vector<Analysis> Analyses;
  std::vector<NodePlan> Nodes;
  // Runs of text that a comment or a definition split, joined for the
  // HTML rules: pieces may view them.
  std::vector<std::unique_ptr<std::string>> Joined;

  void clear() {
    Pieces.clear();
    Analyses.clear();
    Nodes.clear();
    Joined.clear();
  }
};

struct PlanResult {
  ExecStatus Status = ExecStatus::kOk;
  std::string Message;
  std::uint32_t Analysis = 0;
  bool ok() const { return Status == ExecStatus::kOk; }
};

// Plans template `index` of `set` from `start` into `plan`, which may hold
// the analyses of this set already (the one of `index` from `start` is
// taken as it is). On failure `plan` is cleared.
PlanResult planTemplate(const Set& set, Plan& plan, std::size_t index, const Context& start);

}  // namespace tallycard::tmpl
