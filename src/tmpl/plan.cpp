#include "tmpl/plan.h"

#include <utility>

namespace tallycard::tmpl {
namespace {

class Planner {
 public:
  Planner(const Set& set, Plan& plan) : set_(set), plan_(plan) {}

  PlanResult planTemplate(std::size_t index, const Context& start, std::size_t depth);

 private:
  PlanResult planList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end,
                      Context& context, std::size_t depth);
  // `node`: the node at fault, or null for the template as a whole.
  PlanResult fail(ExecStatus status, std::uint32_t analysis, const Node* node,
                  std::string_view message) const;

  const Set& set_;
  Plan& plan_;
};

PlanResult Planner::fail(ExecStatus status, std::uint32_t analysis, const Node* node,
                         std::string_view message) const {
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  std::string text = t.label();
  if (node) {
    text += ", line ";
    text += std::to_string(t.lineOf(*node));
  }
  text += ": ";
  text += message;
  return {status, std::move(text), 0};
}

PlanResult Planner::planTemplate(std::size_t index, const Context& start, std::size_t depth) {
  for (std::uint32_t a = 0; a < plan_.Analyses.size(); ++a) {
    Analysis& known = plan_.Analyses[a];
    if (known.Template == index && known.Start == start) {
      // Still being planned: a recursive call. Take it to end where it
      // began, and check that once its end is known.
      if (!known.Done) known.Recursive = true;
      return {ExecStatus::kOk, {}, a};
    }
  }
  if (depth > kMaxDepth) {
    return {ExecStatus::kTooDeep, set_.at(index).label() + ": calls nested too deeply", 0};
  }
  const std::uint32_t a = static_cast<std::uint32_t>(plan_.Analyses.size());
  Analysis fresh;
  fresh.Template = static_cast<std::uint32_t>(index);
  fresh.Start = start;
  fresh.NodeBegin = static_cast<std::uint32_t>(plan_.Nodes.size());
  plan_.Nodes.resize(plan_.Nodes.size() + set_.at(index).Nodes.size());
  plan_.Analyses.push_back(fresh);

  Context context = start;
  PlanResult result =
      planList(a, 0, static_cast<std::uint32_t>(set_.at(index).Nodes.size()), context, depth);
  if (!result.ok()) return result;
  Analysis& done = plan_.Analyses[a];
  done.End = context;
  done.Done = true;
  if (done.Recursive && !(context == start)) {
    return fail(ExecStatus::kUnplaceable, a, nullptr,
                "calls itself, but does not end in the HTML context where it begins");
  }
  return {ExecStatus::kOk, {}, a};
}

PlanResult Planner::planList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end,
                             Context& context, std::size_t depth) {
  if (depth > kMaxDepth) {
    return fail(ExecStatus::kTooDeep, analysis, nullptr, "actions nested too deeply");
  }
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  // Fixed for the analysis, though the lists grow under calls.
  const std::uint32_t nodeBegin = plan_.Analyses[analysis].NodeBegin;
  std::uint32_t i = begin;
  while (i < end) {
    const Node& node = t.Nodes[i];
    switch (node.Kind) {
      case NodeKind::kText: {
        // The run's nodes after the first write nothing of their own.
        std::string_view text = node.Text;
        std::uint32_t last = i;
        if (node.Continued) {
          auto joined = std::make_unique<std::string>(node.Text);
          while (t.Nodes[last].Continued) joined->append(t.Nodes[++last].Text);
          text = *joined;
          plan_.Joined.push_back(std::move(joined));
        }
        const auto pieceBegin = static_cast<std::uint32_t>(plan_.Pieces.size());
        if (auto error = scanText(context, text, plan_.Pieces); !error.empty()) {
          return fail(ExecStatus::kUnplaceable, analysis, &node, error);
        }
        NodePlan& np = plan_.Nodes[nodeBegin + i];
        np.PieceBegin = pieceBegin;
        np.PieceEnd = static_cast<std::uint32_t>(plan_.Pieces.size());
        i = last + 1;
        break;
      }
      case NodeKind::kField: {
        Placement place = placeAction(context);
        if (!place.Placed) {
          std::string message = "cannot place action ";
          message += node.Text;
          message += " in ";
          message += place.Where;
          message += " context";
          return fail(ExecStatus::kUnplaceable, analysis, &node, message);
        }
        plan_.Nodes[nodeBegin + i].How = place.How;
        ++i;
        break;
      }
      case NodeKind::kRange: {
        // The body may run any number of times, the else part instead of
        // it: both must leave the HTML where the range began.
        const Context before = context;
        Context body = before;
        if (auto r = planList(analysis, i + 1, node.ElseAt, body, depth + 1); !r.ok()) return r;
        Context other = before;
        if (auto r = planList(analysis, node.ElseAt, node.End, other, depth + 1); !r.ok()) {
          return r;
        }
        if (!(body == before) || !(other == before)) {
          std::string message = "the parts of ";
          message += node.Text;
          message += " do not end in the HTML context where it begins";
          return fail(ExecStatus::kUnplaceable, analysis, &node, message);
        }
        i = node.End;
        break;
      }
      case NodeKind::kCall: {
        auto callee = set_.indexOf(node.Callee);
        if (!callee) {
          std::string message = "no template named \"";
          message += node.Callee;
          message += "\"";
          return fail(ExecStatus::kNoTemplate, analysis, &node, message);
        }
        PlanResult called = planTemplate(*callee, context, depth + 1);
        if (!called.ok()) return called;
        const Analysis& target = plan_.Analyses[called.Analysis];
        context = target.Done ? target.End : target.Start;
        plan_.Nodes[nodeBegin + i].Callee = called.Analysis;
        ++i;
        break;
      }
    }
  }
  return {};
}

}  // namespace

PlanResult planTemplate(const Set& set, Plan& plan, std::size_t index, const Context& start) {
  // A page plans a few templates into some dozens of pieces: room for
  // them at once rather than growth step by step.
  if (plan.Analyses.capacity() == 0) {
    plan.Analyses.reserve(4);
    plan.Pieces.reserve(64);
    plan.Nodes.reserve(64);
  }
  PlanResult result = Planner(set, plan).planTemplate(index, start, 0);
  if (!result.ok()) plan.clear();
  return result;
}

}  // namespace tallycard::tmpl
