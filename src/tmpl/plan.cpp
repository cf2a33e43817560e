#include "tmpl/plan.h"

#include <utility>

namespace tallycard::tmpl {
namespace {

class Planner {
 public:
  Planner(const Set& set, Plan& plan) : set_(set), plan_(plan) {}

  // These return false once failure_ holds the error: the page's many
  // successful steps then carry no result to build and destroy.
  // `analysis`: set to the analysis of template `index` from `start`.
  bool planTemplate(std::size_t index, const Context& start, std::size_t depth,
                    std::uint32_t& analysis);

  PlanResult failure_;

 private:
  bool planList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end, Context& context,
                std::size_t depth);
  // `node`: the node at fault, or null for the template as a whole.
  bool fail(ExecStatus status, std::uint32_t analysis, const Node* node, std::string_view message);

  const Set& set_;
  Plan& plan_;
};

bool Planner::fail(ExecStatus status, std::uint32_t analysis, const Node* node,
                   std::string_view message) {
  const Template& t = set_.at(plan_.Analyses[analysis].Template);
  std::string text = t.label();
  if (node) {
    text += ", line ";
    text += std::to_string(t.lineOf(*node));
  }
  text += ": ";
  text += message;
  failure_ = {status, std::move(text), 0};
  return false;
}

bool Planner::planTemplate(std::size_t index, const Context& start, std::size_t depth,
                           std::uint32_t& analysis) {
  for (std::uint32_t a = 0; a < plan_.Analyses.size(); ++a) {
    Analysis& known = plan_.Analyses[a];
    if (known.Template == index && known.Start == start) {
      // Still being planned: a recursive call. Take it to end where it
      // began, and check that once its end is known.
      if (!known.Done) known.Recursive = true;
      analysis = a;
      return true;
    }
  }
  if (depth > kMaxDepth) {
    failure_ = {ExecStatus::kTooDeep, set_.at(index).label() + ": calls nested too deeply", 0};
    return false;
  }
  const Template& t = set_.at(index);
  const auto a = static_cast<std::uint32_t>(plan_.Analyses.size());
  const auto nodeBegin = static_cast<std::uint32_t>(plan_.Nodes.size());
  plan_.Nodes.resize(nodeBegin + t.Nodes.size());
  Analysis& fresh = plan_.Analyses.emplace_back();
  fresh.Template = static_cast<std::uint32_t>(index);
  fresh.Start = start;
  fresh.NodeBegin = nodeBegin;

  Context context = start;
  if (!planList(a, 0, static_cast<std::uint32_t>(t.Nodes.size()), context, depth)) return false;
  Analysis& done = plan_.Analyses[a];
  done.End = context;
  done.Done = true;
  if (done.Recursive && !(context == start)) {
    return fail(ExecStatus::kUnplaceable, a, nullptr,
                "calls itself, but does not end in the HTML context where it begins");
  }
  analysis = a;
  return true;
}

bool Planner::planList(std::uint32_t analysis, std::uint32_t begin, std::uint32_t end,
                       Context& context, std::size_t depth) {
  if (depth > kMaxDepth) {
    return fail(ExecStatus::kTooDeep, analysis, nullptr, "actions nested too deeply");
  }
  const Analysis& a = plan_.Analyses[analysis];
  const Node* const nodes = set_.at(a.Template).Nodes.data();
  // Fixed for the analysis, though the lists grow under calls: the plans
  // are found anew after each call or range, which may have moved them.
  const std::uint32_t nodeBegin = a.NodeBegin;
  NodePlan* plans = plan_.Nodes.data() + nodeBegin;
  std::uint32_t i = begin;
  while (i < end) {
    const Node& node = nodes[i];
    switch (node.Kind) {
      case NodeKind::kText: {
        // The run's nodes after the first write nothing of their own.
        std::string_view text = node.Text;
        std::uint32_t last = i;
        if (node.Continued) {
          auto joined = std::make_unique<std::string>(node.Text);
          while (nodes[last].Continued) joined->append(nodes[++last].Text);
          text = *joined;
          plan_.Joined.push_back(std::move(joined));
        }
        std::vector<std::string_view>& pieces = plan_.Pieces;
        const auto pieceBegin = static_cast<std::uint32_t>(pieces.size());
        if (auto error = scanText(context, text, pieces); !error.empty()) {
          return fail(ExecStatus::kUnplaceable, analysis, &node, error);
        }
        plans[i].PieceBegin = pieceBegin;
        plans[i].PieceEnd = static_cast<std::uint32_t>(pieces.size());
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
        plans[i].How = place.How;
        ++i;
        break;
      }
      case NodeKind::kRange: {
        // The body may run any number of times, the else part instead of
        // it: both must leave the HTML where the range began.
        const Context before = context;
        Context body = before;
        if (!planList(analysis, i + 1, node.ElseAt, body, depth + 1)) return false;
        // No else part leaves the HTML as it was; the body's depth was
        // checked already.
        Context other = before;
        if (node.ElseAt != node.End &&
            !planList(analysis, node.ElseAt, node.End, other, depth + 1)) {
          return false;
        }
        if (!(body == before) || !(other == before)) {
          std::string message = "the parts of ";
          message += node.Text;
          message += " do not end in the HTML context where it begins";
          return fail(ExecStatus::kUnplaceable, analysis, &node, message);
        }
        plans = plan_.Nodes.data() + nodeBegin;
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
        std::uint32_t called = 0;
        if (!planTemplate(*callee, context, depth + 1, called)) return false;
        const Analysis& target = plan_.Analyses[called];
        context = target.Done ? target.End : target.Start;
        plans = plan_.Nodes.data() + nodeBegin;
        plans[i].Callee = called;
        ++i;
        break;
      }
    }
  }
  return true;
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
  Planner planner(set, plan);
  std::uint32_t analysis = 0;
  if (!planner.planTemplate(index, start, 0, analysis)) {
    plan.clear();
    return std::move(planner.failure_);
  }
  return {ExecStatus::kOk, {}, analysis};
}

}  // namespace tallycard::tmpl
