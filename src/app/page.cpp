#include "app/page.h"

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

// The engine's output, written straight into the response as it renders.
class ResponseOutput final : public tmpl::Output {
 public:
  explicit ResponseOutput(http::ResponseWriter& response) : response_(response) {}
  void write(std::string_view bytes) override { response_.write(bytes); }

 private:
  http::ResponseWriter& response_;
};

}  // namespace

void renderPage(const embed::Tree& tree, const ResultsSummaryData& data,
                http::ResponseWriter& response) {
  // Parsed anew on every request: nothing survives from one to the next.
  std::string templateName(kPageTemplatePath);
  tmpl::TreeParseResult parsed =
      tmpl::parseTree(tree, {std::move(templateName), std::string(kScoreCardTemplatePath)});
  if (!parsed.ok()) http::abortHandler(parsed.Message);

  ResultsSummaryData record = data;  // a fresh copy per rendering
  ResponseOutput out(response);
  tmpl::ExecResult result = tmpl::execute(parsed.Parsed, tmpl::Value::of(record), out);
  if (!result.ok()) http::writeError(response, result.Message, 500);
}

http::Handler makePageHandler(ResultsSummaryData data) {
  return [data = std::move(data)](http::ResponseWriter& response, const http::Request&) {
    renderPage(embed::templates(), data, response);
  };
}

}  // namespace tallycard::app
