// Parse and render of the real page, as the page handler does it on every
// request, and the two halves apart; and the whole handler into a response,
// framing and all, as far as the bytes a connection would send.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "app/page.h"
#include "app/results_fields.h"
#include "embed/trees.h"
#include "http/response.h"
#include "tmpl/executor.h"
#include "tmpl/output.h"
#include "tmpl/parser.h"

namespace {

using namespace tallycard;

// Counts bytes and drops them: the cost measured is the engine's.
class CountingOutput final : public tmpl::Output {
 public:
  std::size_t Bytes = 0;

 private:
  void overflow(std::string_view bytes) override { Bytes += bytes.size(); }
};

constexpr std::array<std::string_view, 2> kPagePatterns = {app::kPageTemplatePath,
                                                           app::kScoreCardTemplatePath};

void parseAndRender(benchmark::State& state) {
  const app::ResultsSummaryData data = app::buildResultsData();
  std::size_t bytes = 0;
  for (auto _ : state) {
    tmpl::TreeParseResult parsed = tmpl::parseTree(embed::templates(), kPagePatterns);
    app::ResultsSummaryData record = data;
    CountingOutput out;
    tmpl::ExecResult result = tmpl::execute(parsed.Parsed, tmpl::Value::of(record), out);
    if (!parsed.ok() || !result.ok()) state.SkipWithError("the page does not render");
    bytes = out.Bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(parseAndRender);

void parseOnly(benchmark::State& state) {
  for (auto _ : state) {
    tmpl::TreeParseResult parsed = tmpl::parseTree(embed::templates(), kPagePatterns);
    benchmark::DoNotOptimize(parsed.Parsed.size());
  }
}
BENCHMARK(parseOnly);

// Planning and execution of a parsed set, into a plan's lists kept from
// one execution to the next, as the page handler keeps them.
void renderPlanned(benchmark::State& state) {
  tmpl::TreeParseResult parsed = tmpl::parseTree(embed::templates(), kPagePatterns);
  const app::ResultsSummaryData data = app::buildResultsData();
  tmpl::Plan plan;
  CountingOutput warm;
  if (!tmpl::execute(parsed.Parsed, tmpl::Value::of(data), warm, plan).ok()) {
    state.SkipWithError("the page does not render");
  }
  for (auto _ : state) {
    CountingOutput out;
    tmpl::execute(parsed.Parsed, tmpl::Value::of(data), out, plan);
    benchmark::DoNotOptimize(out.Bytes);
  }
}
BENCHMARK(renderPlanned);

// The page handler's work for one request, up to the queued answer.
void pageIntoResponse(benchmark::State& state) {
  const app::ResultsSummaryData data = app::buildResultsData();
  http::ConnectionOutput output;
  http::ResponseFacts facts;
  facts.Date = "Sun, 20 Dec 2026 14:48:35 GMT";
  app::PageMemory memory;  // kept, emptied, as the handler keeps it
  std::size_t bytes = 0;
  for (auto _ : state) {
    http::Response response(output, facts);
    app::renderPage(embed::templates(), data, response, memory);
    response.finish();
    bytes = output.size();
    output.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(pageIntoResponse);

}  // namespace

BENCHMARK_MAIN();
