#include "app/page.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/results_fields.h"
#include "embed/trees.h"
#include "http/abort.h"
#include "reuse/shelf.h"
#include "reuse/spares.h"
#include "tmpl/executor.h"
#include "tmpl/output.h"
#include "tmpl/parser.h"

namespace tallycard::app {
namespace {

// The engine's output, gathered straight into the response buffer: the
// page's dozens of small pieces are copied once, into the bytes that are
// sent, by the engine's own inline copy. A piece that does not fit the room
// left goes in by write(), so the response frames the same bytes at the
// same places as it would piece by piece.
class WriterOutput final : public tmpl::Output {
 public:
  explicit WriterOutput(http::ResponseWriter& response) : response_(response) {}

  // Counts what was written into the room: at the end, and before an
  // error is written after part of the page.
  void flush() {
    if (room_.empty()) return;
    response_.commitBody(static_cast<std::size_t>(next() - room_.data()));
    room_ = {};
    offerRoom(nullptr, nullptr);
  }

 private:
  void overflow(std::string_view bytes) override {
    // A room that was too small is what is left of the buffer: no point
    // asking for more.
    const bool hadRoom = !room_.empty();
    flush();
    if (!hadRoom && !bytes.empty()) {
      room_ = response_.bodyRoom();
      if (bytes.size() <= room_.size()) {
        std::memcpy(room_.data(), bytes.data(), bytes.size());
        offerRoom(room_.data() + bytes.size(), room_.data() + room_.size());
        return;
      }
      flush();
    }
    // An empty piece still sets the status when it is the first.
    response_.write(bytes);
  }

  http::ResponseWriter& response_;
  std::span<char> room_;
};

}  // namespace

void renderPage(const embed::Tree& tree, const ResultsSummaryData& data,
                http::ResponseWriter& response, PageMemory& memory) {
  // Parsed anew on every request: nothing survives from one to the next.
  static constexpr std::array<std::string_view, 2> kPatterns = {kPageTemplatePath,
                                                                kScoreCardTemplatePath};
  tmpl::TreeParseResult parsed = tmpl::parseTree(tree, kPatterns, memory.Parse);
  if (!parsed.ok()) http::abortHandler(parsed.Message);

  ResultsSummaryData record = data;  // a fresh copy per rendering
  WriterOutput out(response);
  tmpl::ExecResult result =
      tmpl::execute(parsed.Parsed, tmpl::Value::of(record), out, memory.Plan);
  tmpl::recycle(parsed.Parsed, memory.Parse);
  out.flush();
  if (!result.ok()) http::writeError(response, result.Message, 500);
}

void renderPage(const embed::Tree& tree, const ResultsSummaryData& data,
                http::ResponseWriter& response) {
  PageMemory memory;
  renderPage(tree, data, response, memory);
}

http::Handler makePageHandler(ResultsSummaryData data) {
  return [data = std::move(data)](http::ResponseWriter& response, const http::Request&) {
    // The worker's memory, emptied, for this rendering; given back after
    // it, also when the rendering aborts. Kept by pointer: a lease moves
    // one pointer in and out, not the memory's many lists. A writer of no
    // worker renders in memory of its own.
    reuse::Shelf* const shelf = response.workerShelf();
    struct Lease {
      reuse::Spares<std::unique_ptr<PageMemory>>* Spares;
      std::unique_ptr<PageMemory> Memory;
      explicit Lease(reuse::Spares<std::unique_ptr<PageMemory>>* spares)
          : Spares(spares), Memory(spares ? spares->take() : nullptr) {
        if (!Memory) Memory = std::make_unique<PageMemory>();
      }
      ~Lease() {
        if (Spares == nullptr) return;
        Memory->Plan.clear();
        Spares->give(std::move(Memory));
      }
    } lease(shelf ? &shelf->of<std::unique_ptr<PageMemory>>() : nullptr);
    renderPage(embed::templates(), data, response, *lease.Memory);
  };
}

}  // namespace tallycard::app
