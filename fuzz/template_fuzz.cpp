// Templates: the input is up to two template texts separated by a NUL,
// parsed into one set and executed with the results record, whose real
// field names a fuzzer finds from the dictionary or the seeds. Checks that
// parsing and execution end with a value, never a crash; that a second
// execution, planned into lists kept from the inputs before, and a parse
// in memory kept from them, write the same bytes; that the parser's fast
// path makes the set its exact path makes, node for node, or the same
// error; that a failed plan
// writes nothing; that fields remembered per action and fields found by
// name write the same; and that each escaper's fast path agrees with its
// byte loop on the input as a value, empty pieces included.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/results.h"
#include "app/results_fields.h"
#include "tmpl/escaper.h"
#include "tmpl/executor.h"
#include "tmpl/parser.h"

namespace {

using namespace tallycard;

void check(bool condition) {
  if (!condition) std::abort();
}

// Collects the text and counts the empty pieces, which mean something to
// a response (the first sets its status).
class PieceOutput : public tmpl::Output {
 public:
  std::string Text;
  int EmptyPieces = 0;

 protected:
  void overflow(std::string_view bytes) override {
    Text.append(bytes);
    if (bytes.empty()) ++EmptyPieces;
  }
};

// The same templates with the same nodes, their views holding the same
// bytes.
bool sameSet(const tmpl::Set& a, const tmpl::Set& b) {
  if (a.size() != b.size() || a.mainName() != b.mainName()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const tmpl::Template& x = a.at(i);
    const tmpl::Template& y = b.at(i);
    if (x.Name != y.Name || x.File != y.File || x.Source != y.Source ||
        x.Nodes.size() != y.Nodes.size()) {
      return false;
    }
    for (std::size_t k = 0; k < x.Nodes.size(); ++k) {
      const tmpl::Node& m = x.Nodes[k];
      const tmpl::Node& n = y.Nodes[k];
      if (m.Kind != n.Kind || m.Continued != n.Continued || m.Offset != n.Offset ||
          m.Text != n.Text || m.Pipe != n.Pipe || m.Callee != n.Callee || m.ElseAt != n.ElseAt ||
          m.End != n.End) {
        return false;
      }
    }
  }
  return true;
}

// Parses `text` into `set` by the fast path and into `exact` by the exact
// one, and checks that both end alike.
tmpl::ParseResult parseBothWays(tmpl::Set& set, tmpl::Set& exact, std::string_view name,
                                std::string_view text) {
  static tmpl::ParseMemory fastMemory, exactMemory;
  tmpl::ParseResult fast = tmpl::parse(set, name, std::string(text), fastMemory);
  tmpl::ParseResult slow =
      tmpl::parse(exact, name, std::string(text), exactMemory, tmpl::ParsePath::kExact);
  check(fast.Status == slow.Status && fast.Message == slow.Message);
  check(sameSet(set, exact));
  return fast;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const app::ResultsSummaryData kRecord = app::buildResultsData();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view first = input.substr(0, split);
  std::string_view second =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  // Each escaper's look for a value with nothing to escape writes what
  // its byte loops write.
  for (tmpl::Escaper how : {tmpl::Escaper::kHtml, tmpl::Escaper::kCss, tmpl::Escaper::kUrlFilter,
                            tmpl::Escaper::kUrlPath, tmpl::Escaper::kUrlQuery}) {
    PieceOutput fast, exact;
    tmpl::escapeValue(how, input, fast);
    tmpl::escapeValueExact(how, input, exact);
    check(fast.Text == exact.Text && fast.EmptyPieces == exact.EmptyPieces);
  }

  tmpl::Set set, exact;
  tmpl::ParseResult parsed = parseBothWays(set, exact, "index.html", first);
  if (!parsed.ok()) {
    check(!parsed.Message.empty());
    check(set.size() == 0);
    return 0;
  }
  if (split != std::string_view::npos) {
    tmpl::ParseResult more = parseBothWays(set, exact, "summary-component.html", second);
    check(more.ok() || !more.Message.empty());
  }

  tmpl::StringOutput out;
  tmpl::ExecResult result = tmpl::execute(set, tmpl::Value::of(kRecord), out);
  check(result.ok() || !result.Message.empty());
  if (result.Status == tmpl::ExecStatus::kUnplaceable ||
      result.Status == tmpl::ExecStatus::kNoTemplate) {
    check(out.text().empty());  // found while planning, before any output
  }
  // Kept across inputs, as a thread keeps a page's plan between requests.
  static tmpl::Plan kept;
  tmpl::StringOutput again;
  tmpl::ExecResult repeat = tmpl::execute(set, tmpl::Value::of(kRecord), again, kept);
  check(repeat.Status == result.Status && repeat.Message == result.Message);
  // Fields found by name at every read write what remembered fields write,
  // up to the same failure.
  tmpl::Plan byNamePlan;
  tmpl::StringOutput byName;
  tmpl::ExecResult named = tmpl::execute(set, tmpl::Value::of(kRecord), byName, byNamePlan,
                                         tmpl::FieldLookup::kByName);
  check(named.Status == result.Status && named.Message == result.Message);
  check(byName.text() == out.text());
  if (!result.ok()) return 0;
  check(again.text() == out.text());

  // Parsed again in memory kept across inputs, as a page keeps it between
  // requests, and recycled after: the same set, so the same bytes.
  static tmpl::ParseMemory keptParse;
  tmpl::Set reparsed;
  check(tmpl::parse(reparsed, "index.html", std::string(first), keptParse).ok());
  if (split != std::string_view::npos) {
    tmpl::parse(reparsed, "summary-component.html", std::string(second), keptParse);
  }
  tmpl::StringOutput third;
  check(tmpl::execute(reparsed, tmpl::Value::of(kRecord), third).ok());
  check(third.text() == out.text());
  tmpl::recycle(reparsed, keptParse);
  return 0;
}
