#include "app/page.h"

#include <array>
#include <cstring>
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

// The engine's output, gathered into runs of at most the response
// buffer's size before it goes into the response: the page's dozens of
// small pieces become a few writes. No run is larger than the buffer, and
// a piece larger than it still goes alone, so the response frames the
// same bytes at the same places as it would piece by piece.
class WriterOutput final : public tmpl::Output {
 public:
  explicit WriterOutput(http::ResponseWriter& response) : response_(response) {}

  void write(std::string_view bytes) override {
    if (bytes.empty()) {
      // Still the response's first write, when it is: that sets the status.
      flush();
      response_.write(bytes);
      return;
    }
    if (bytes.size() > run_.size() - used_) {
      flush();
      if (bytes.size() > run_.size()) {
        response_.write(bytes);
        return;
      }
    }
    std::memcpy(run_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Hands what was gathered to the response: at the end, and before an
  // error is written after part of the page.
  void flush() {
    if (used_ == 0) return;
    response_.write(std::string_view(run_.data(), used_));
    used_ = 0;
  }

 private:
  http::ResponseWriter& response_;
  std::array<char, http::kResponseBufferSize> run_;
  std::size_t used_ = 0;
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
  out.flush();
  if (!result.ok()) http::writeError(response, result.Message, 500);
}

http::Handler makePageHandler(ResultsSummaryData data) {
  return [data = std::move(data)](http::ResponseWriter& response, const http::Request&) {
    renderPage(embed::templates(), data, response);
  };
}

}  // namespace tallycard::app
