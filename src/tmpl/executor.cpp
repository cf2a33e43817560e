#include "tmpl/executor.h"

#include <utility>

#include "tmpl/escaper.h"
#include "tmpl/plan.h"

namespace tallycard::tmpl {
namespace {

class Runner {
 public:
  Runner(const Set& set, Plan& plan, Output& out, FieldLookup lookup)
      : set_(set), plan_(plan), out_(out), remember_(lookup == FieldLookup::kRemembered) {}

  ExecResult run(std::uint32_t analysis, Value dot);

 private:
  // These return false once failure_ holds the error: the page's many
  // successful steps then carry no message to build and destroy.
  bool runTemplate(std::uint32_t analysis, Value dot, std::size_t depth);
  bool runList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end, Value dot,
               std::size_t depth);
  // The value of a field chain ("." or ".A.B") from `dot`; `memo` is the
  // node's plan, which remembers the field of a one-link chain. A field
  // remembered for dot's type is read in line; the rest goes link by link,
  // placed in line or not as the profile finds it pays. A link that
  // cannot be followed gives no value, and failed() then holds. The
  // value comes back in registers: a value written through a reference
  // would keep a local of the loop in memory.
  Value evaluate(std::uint32_t analysis, const Node& node, NodePlan& memo, Value dot) {
    if (memo.FieldType != nullptr && memo.FieldType == dot.typeKey()) {
      return dot.fieldAt(memo.FieldIndex);
    }
    return evaluateChain(analysis, node, memo, dot);
  }
  Value evaluateChain(std::uint32_t analysis, const Node& node, NodePlan& memo, Value dot);
  bool failed() const { return !failure_.ok(); }
  // The error for the first link of `chain`, which `current` cannot follow.
  bool failLink(std::uint32_t analysis, const Node& node, Value current, std::string_view chain);
  bool fail(ExecStatus status, std::uint32_t analysis, const Node& node,
            std::string_view message);

  const Set& set_;
  Plan& plan_;
  Output& out_;
  const bool remember_;
  // Shared by all insertions: rendered text may view it, so it has to be written out before the
  // next render.
  RenderBuffer buffer_{};
  ExecResult failure_;
};

bool Runner::fail(ExecStatus status, std::uint32_t analysis, const Node& node,
                  std::string_view message) {
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  std::string text = t.label();
  text += ", line ";
  text += std::to_string(t.lineOf(node));
  text += ": ";
  text += node.Text;
  text += ": ";
  text += message;
  failure_ = {status, std::move(text)};
  return false;
}

Value Runner::evaluateChain(std::uint32_t analysis, const Node& node, NodePlan& memo,
                            Value dot) {
  std::string_view chain = node.Pipe;
  chain.remove_prefix(1);  // the leading ".": a pipe to evaluate is never empty
  Value current = dot;
  bool firstLink = true;
  while (!chain.empty()) {
    const int index = current.linkIndex(chain);
    if (index < 0) {
      failLink(analysis, node, current, chain);
      return Value();
    }
    if (firstLink && chain.empty() && remember_) {
      memo.FieldType = current.typeKey();
      memo.FieldIndex = index;
    }
    current = current.fieldAt(index);
    firstLink = false;
  }
  return current;
}

bool Runner::failLink(std::uint32_t analysis, const Node& node, Value current,
                      std::string_view chain) {
  // "A.B" gives "A"; with no dot left, find returns npos and substr takes the whole rest.
  const std::string_view link = chain.substr(0, chain.find('.'));
  std::string message;
  if (current.kind() != ValueKind::kRecord) {
    message = "cannot read field \"";
    message += link;
    message += "\" of ";
    message += current.typeName();
  } else {
    message = current.typeName();
    message += " has no field \"";
    message += link;
    message += "\"";
  }
  return fail(ExecStatus::kBadData, analysis, node, message);
}

ExecResult Runner::run(std::uint32_t analysis, Value dot) {
  if (!runTemplate(analysis, dot, 0)) return std::move(failure_);
  return {};
}

bool Runner::runTemplate(std::uint32_t analysis, Value dot, std::size_t depth) {
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  return runList(analysis, 0, static_cast<std::uint32_t>(t.Nodes.size()), dot, depth);
}

bool Runner::runList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end, Value dot,
                     std::size_t depth) {
  // The lists, read through locals: every piece written goes through a
  // char pointer, after which the compiler would load each list's address
  // anew. Execution changes none of them.
  const Analysis& a = plan_.Analyses[analysis];
  const Node* const nodes = set_.at(a.Template).Nodes.data();
  NodePlan* const plans = plan_.Nodes.data() + a.NodeBegin;
  const std::string_view* const pieces = plan_.Pieces.data();
  std::uint32_t i = begin;
  while (i < end) {
    const Node& node = nodes[i];
    NodePlan& np = plans[i];
    switch (node.Kind) {
      case NodeKind::kText:
        // Mostly one piece, the markup between two actions: written
        // without the loop, whose counter would cost the loop's registers.
        if (np.PieceEnd - np.PieceBegin == 1) {
          out_.write(pieces[np.PieceBegin]);
        } else {
          for (std::uint32_t p = np.PieceBegin; p < np.PieceEnd; ++p) out_.write(pieces[p]);
        }
        ++i;
        break;
      case NodeKind::kField: {
        const Value value = evaluate(analysis, node, np, dot);
        const ValueKind kind = value.kind();
        if (kind != ValueKind::kInteger && kind != ValueKind::kText) {
          if (failed()) return false;
          std::string message = "cannot insert ";
          message += value.typeName();
          return fail(ExecStatus::kBadData, analysis, node, message);
        }
        const std::string_view text = value.render(buffer_);
        // Digits and "-", all an integer shows, pass every escaper unchanged.
        if (kind == ValueKind::kInteger) {
          out_.write(text);
        } else {
          escapeValue(np.How, text, out_);
        }
        ++i;
        break;
      }
      case NodeKind::kRange: {
        if (depth >= kMaxDepth) {
          return fail(ExecStatus::kTooDeep, analysis, node, "nested too deeply");
        }
        const Value list = evaluate(analysis, node, np, dot);
        if (failed()) return false;
        if (list.kind() != ValueKind::kList && list.kind() != ValueKind::kNone) {
          std::string message = "cannot range over ";
          message += list.typeName();
          return fail(ExecStatus::kBadData, analysis, node, message);
        }
        const std::size_t count = list.size();
        for (std::size_t k = 0; k < count; ++k) {
          if (!runList(analysis, i + 1, node.ElseAt, list.at(k), depth + 1)) return false;
        }
        if (count == 0 && !runList(analysis, node.ElseAt, node.End, dot, depth + 1)) {
          return false;
        }
        i = node.End;
        break;
      }
      case NodeKind::kCall: {
        if (depth >= kMaxDepth) {
          std::string message = "calls nested deeper than ";
          message += std::to_string(kMaxDepth);
          return fail(ExecStatus::kTooDeep, analysis, node, message);
        }
        Value argument;
        if (!node.Pipe.empty()) {
          argument = evaluate(analysis, node, np, dot);
          if (failed()) return false;
        }
        if (!runTemplate(np.Callee, argument, depth + 1)) return false;
        ++i;
        break;
      }
    }
  }
  return true;
}

}  // namespace

ExecResult executeTemplate(const Set& set, std::string_view name, Value data, Output& out,
                           Plan& plan, FieldLookup lookup) {
  auto index = set.indexOf(name);
  if (!index) {
    return {ExecStatus::kNoTemplate, "template: no template named \"" + std::string(name) + "\""};
  }
  plan.clear();
  PlanResult planned = planTemplate(set, plan, *index, Context{});
  if (!planned.ok()) return {planned.Status, std::move(planned.Message)};
  const Analysis& top = plan.Analyses[planned.Analysis];
  if (auto where = unfinished(top.End); !where.empty()) {
    std::string message = set.at(*index).label();
    message += " ends inside ";
    message += where;
    return {ExecStatus::kUnplaceable, std::move(message)};
  }
  return Runner(set, plan, out, lookup).run(planned.Analysis, data);
}

ExecResult execute(const Set& set, Value data, Output& out, Plan& plan, FieldLookup lookup) {
  if (set.mainName().empty()) {
    return {ExecStatus::kNoTemplate, "template: the set holds no template"};
  }
  return executeTemplate(set, set.mainName(), data, out, plan, lookup);
}

ExecResult executeTemplate(const Set& set, std::string_view name, Value data, Output& out) {
  Plan plan;
  return executeTemplate(set, name, data, out, plan);
}

ExecResult execute(const Set& set, Value data, Output& out) {
  Plan plan;
  return execute(set, data, out, plan);
}

}  // namespace tallycard::tmpl
