// Feeds random client bytes to the request stream, whole and split at a
// point the input chooses, draining streamed bodies as a connection would:
// the answers and the decision to close must not depend on how the bytes
// arrived, nor on the memos a worker keeps across requests.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/abort.h"
#include "http/request_stream.h"
#include "log/logger.h"

namespace {

using namespace tallycard::http;

std::time_t fixedNow() { return 1797745324; }

// A body of three batches of the request's target.
class ThriceSource final : public BodySource {
 public:
  explicit ThriceSource(std::string text) : text_(std::move(text)) {}
  bool writeNext(ResponseWriter& response, std::size_t) override {
    response.write(text_);
    return ++written_ == 3;
  }

 private:
  std::string text_;
  int written_ = 0;
};

void serve(ResponseWriter& response, const Request& request) {
  if (request.Path == "/abort") abortHandler("boom");
  if (request.Path == "/stream") {
    response.writeFrom(std::make_unique<ThriceSource>(std::string(request.Target)));
    return;
  }
  if (request.Path == "/big") {
    response.write(std::string(2100, 'x'));
    return;
  }
  if (request.Path == "/error") {
    writeError(response, "no", 404);
    return;
  }
  response.write(request.Target);
}

tallycard::log::Logger& quietLogger() {
  static auto* const logger = new tallycard::log::Logger(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return *logger;
}

struct Outcome {
  std::string Sent;
  bool Closing = false;
};

Outcome run(std::string_view first, std::string_view second, WorkerMemos& memos) {
  static const ConnectionSettings settings{serve, fixedNow, &quietLogger()};
  RequestStream stream(settings, "192.0.2.1:1234", memos);
  ConnectionOutput output;
  Outcome outcome;
  for (const std::string_view piece : {first, second}) {
    stream.feed(piece, output);
    for (;;) {
      outcome.Sent += output.flatten();
      output.clear();
      if (!stream.ready()) break;
      stream.resume(output);
    }
  }
  outcome.Closing = stream.closing();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (data[0] | data[1] << 8) % (size - 1);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Without the memos a worker keeps, and with them kept from input to
  // input: the same bytes either way.
  WorkerMemos plain;
  plain.LastAnswer.reset();
  static WorkerMemos kept;
  const Outcome whole = run(input, {}, plain);
  const Outcome pieces = run(input.substr(0, split), input.substr(split), plain);
  const Outcome remembered = run(input, {}, kept);
  if (whole.Sent != pieces.Sent || whole.Closing != pieces.Closing) __builtin_trap();
  if (whole.Sent != remembered.Sent || whole.Closing != remembered.Closing) __builtin_trap();
  return 0;
}
