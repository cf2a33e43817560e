// Templates: the input is up to two template texts separated by a NUL,
// parsed into one set and executed with the results record, whose real
// field names a fuzzer finds from the dictionary or the seeds. Checks that
// parsing and execution end with a value, never a crash; that a second
// execution, planned into lists kept from the inputs before, and a parse
// in memory kept from them, write the same bytes; that a failed plan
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

  tmpl::Set set;
  tmpl::ParseResult parsed = tmpl::parse(set, "index.html", std::string(first));
  if (!parsed.ok()) {
    check(!parsed.Message.empty());
    check(set.size() == 0);
    return 0;
  }
  if (split != std::string_view::npos) {
    tmpl::ParseResult more = tmpl::parse(set, "summary-component.html", std::string(second));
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
