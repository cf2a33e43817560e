#include "tmpl/executor.h"

#include <utility>

#include "tmpl/escaper.h"
#include "tmpl/plan.h"

namespace tallycard::tmpl {
namespace {

class Runner {
 public:
  Runner(const Set& set, const Plan& plan, Output& out) : set_(set), plan_(plan), out_(out) {}

  ExecResult runTemplate(std::uint32_t analysis, Value dot, std::size_t depth);

 private:
  ExecResult runList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end, Value dot,
                     std::size_t depth);
  // The value of a field chain ("." or ".A.B") from `dot`.
  ExecResult evaluate(std::uint32_t analysis, const Node& node, Value dot, Value& result) const;
  ExecResult fail(ExecStatus status, std::uint32_t analysis, const Node& node,
                  std::string_view message) const;

  const Set& set_;
  const Plan& plan_;
  Output& out_;
  RenderBuffer buffer_{};
};

ExecResult Runner::fail(ExecStatus status, std::uint32_t analysis, const Node& node,
                        std::string_view message) const {
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  std::string text = t.label();
  text += ", line ";
  text += std::to_string(t.lineOf(node));
  text += ": ";
  text += node.Text;
  text += ": ";
  text += message;
  return {status, std::move(text)};
}

// The first link of `chain`: for messages only, as lookups compare in place.
std::string_view firstLink(std::string_view chain) {
  return chain.substr(0, chain.find('.'));
}

ExecResult Runner::evaluate(std::uint32_t analysis, const Node& node, Value dot,
                            Value& result) const {
  std::string_view chain = node.Pipe.substr(1);  // past the leading "."
  Value current = dot;
  while (!chain.empty()) {
    if (current.kind() != ValueKind::kRecord) {
      std::string message = "cannot read field \"";
      message += firstLink(chain);
      message += "\" of ";
      message += current.typeName();
      return fail(ExecStatus::kBadData, analysis, node, message);
    }
    std::optional<Value> next = current.follow(chain);
    if (!next) {
      std::string message(current.typeName());
      message += " has no field \"";
      message += firstLink(chain);
      message += "\"";
      return fail(ExecStatus::kBadData, analysis, node, message);
    }
    current = *next;
  }
  result = current;
  return {};
}

ExecResult Runner::runTemplate(std::uint32_t analysis, Value dot, std::size_t depth) {
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  return runList(analysis, 0, static_cast<std::uint32_t>(t.Nodes.size()), dot, depth);
}

ExecResult Runner::runList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end,
                           Value dot, std::size_t depth) {
  const Analysis& a = plan_.Analyses[analysis];
  const Template& t = set_.at(a.Template);
  std::uint32_t i = begin;
  while (i < end) {
    const Node& node = t.Nodes[i];
    const NodePlan& np = plan_.Nodes[a.NodeBegin + i];
    switch (node.Kind) {
      case NodeKind::kText:
        for (std::uint32_t p = np.PieceBegin; p < np.PieceEnd; ++p) out_.write(plan_.Pieces[p]);
        ++i;
        break;
      case NodeKind::kField: {
        Value value;
        if (auto r = evaluate(analysis, node, dot, value); !r.ok()) return r;
        if (value.kind() != ValueKind::kInteger && value.kind() != ValueKind::kText) {
          std::string message = "cannot insert ";
          message += value.typeName();
          return fail(ExecStatus::kBadData, analysis, node, message);
        }
        escapeValue(np.How, value.render(buffer_), out_);
        ++i;
        break;
      }
      case NodeKind::kRange: {
        if (depth >= kMaxDepth) {
          return fail(ExecStatus::kTooDeep, analysis, node, "nested too deeply");
        }
        Value list;
        if (auto r = evaluate(analysis, node, dot, list); !r.ok()) return r;
        if (list.kind() != ValueKind::kList && list.kind() != ValueKind::kNone) {
          std::string message = "cannot range over ";
          message += list.typeName();
          return fail(ExecStatus::kBadData, analysis, node, message);
        }
        const std::size_t count = list.size();
        for (std::size_t k = 0; k < count; ++k) {
          if (auto r = runList(analysis, i + 1, node.ElseAt, list.at(k), depth + 1); !r.ok()) {
            return r;
          }
        }
        if (count == 0) {
          if (auto r = runList(analysis, node.ElseAt, node.End, dot, depth + 1); !r.ok()) {
            return r;
          }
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
          if (auto r = evaluate(analysis, node, dot, argument); !r.ok()) return r;
        }
        if (auto r = runTemplate(np.Callee, argument, depth + 1); !r.ok()) return r;
        ++i;
        break;
      }
    }
  }
  return {};
}

}  // namespace

ExecResult executeTemplate(const Set& set, std::string_view name, Value data, Output& out) {
  auto index = set.indexOf(name);
  if (!index) {
    return {ExecStatus::kNoTemplate, "template: no template named \"" + std::string(name) + "\""};
  }
  Plan& plan = set.plan();
  PlanResult planned = planTemplate(set, plan, *index, Context{});
  if (!planned.ok()) return {planned.Status, std::move(planned.Message)};
  const Analysis& top = plan.Analyses[planned.Analysis];
  if (auto where = unfinished(top.End); !where.empty()) {
    std::string message = set.at(*index).label();
    message += " ends inside ";
    message += where;
    return {ExecStatus::kUnplaceable, std::move(message)};
  }
  return Runner(set, plan, out).runTemplate(planned.Analysis, data, 0);
}

ExecResult execute(const Set& set, Value data, Output& out) {
  if (set.mainName().empty()) {
    return {ExecStatus::kNoTemplate, "template: the set holds no template"};
  }
  return executeTemplate(set, set.mainName(), data, out);
}

}  // namespace tallycard::tmpl
