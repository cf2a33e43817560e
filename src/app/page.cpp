#include "app/page.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/results_fields.h"
#include "embed/trees.h"
#include "http/abort.h"
#include "tmpl/executor.h"
#include "tmpl/output.h"
#include "tmpl/parser.h"

namespace tallycard::app {
namespace {

// The engine's output, piece by piece into the response: its buffer
// gathers the small pieces.
class WriterOutput final : public tmpl::Output {
 public:
  explicit WriterOutput(http::ResponseWriter& response) : response_(response) {}
  void write(std::string_view bytes) override { response_.write(bytes); }

 private:
  http::ResponseWriter& response_;
};

}  // namespace

void renderPage(const embed::Tree& tree, const ResultsSummaryData& data,
                http::ResponseWriter& response) {
  // Parsed anew on every request: nothing survives from one to the next.
  static constexpr std::array<std::string_view, 2> kPatterns = {kPageTemplatePath,
                                                                kScoreCardTemplatePath};
  tmpl::TreeParseResult parsed = tmpl::parseTree(tree, kPatterns);
  if (!parsed.ok()) http::abortHandler(parsed.Message);

  ResultsSummaryData record = data;  // a fresh copy per rendering
  WriterOutput out(response);
  tmpl::ExecResult result = tmpl::execute(parsed.Parsed, tmpl::Value::of(record), out);
  if (!result.ok()) http::writeError(response, result.Message, 500);
}

http::Handler makePageHandler(ResultsSummaryData data) {
  return [data = std::move(data)](http::ResponseWriter& response, const http::Request&) {
    renderPage(embed::templates(), data, response);
  };
}

}  // namespace tallycard::app
