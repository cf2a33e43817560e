#include "http/connection.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "http/abort.h"
#include "http/date.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/stack_trace.h"
#include "log/logger.h"

namespace tallycard::http {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);  // I/O never throws

constexpr std::size_t kScratchBytes = 64 * 1024;
// Request bodies that no handler reads are skipped up to this much; a
// larger one ends the connection after its answer.
constexpr std::uint64_t kMaxSkippedBodyBytes = 256 * 1024;
// "OPTIONS *" reads and drops this much of a body.
constexpr std::uint64_t kMaxOptionsBodyBytes = 4096;
// Closing with bytes still unread makes the kernel reset the connection,
// which can destroy the answer on its way; so after the answer the server
// stops sending, drops what still comes for a while, then closes.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingerBytes = 4 * 1024 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; "
    "parts of the query may be stripped when parsed";

std::time_t systemNow() { return std::time(nullptr); }

// An output and its gather list, lent to one connection while it has
// answers to send, so that idle connections hold no output memory.
struct OutputSlot {
  ResponseOutput Output;
  std::vector<asio::const_buffer> Gather;
};

// What a worker thread's connections share; only ever touched by that
// thread, and never across a suspension.
struct ThreadState {
  std::unique_ptr<char[]> Scratch = std::make_unique<char[]>(kScratchBytes);
  DateCache Dates;
  std::vector<std::unique_ptr<OutputSlot>> Spare;
};

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

std::unique_ptr<OutputSlot> takeSlot() {
  auto& spare = threadState().Spare;
  if (spare.empty()) return std::make_unique<OutputSlot>();
  std::unique_ptr<OutputSlot> slot = std::move(spare.back());
  spare.pop_back();
  return slot;
}

void giveBack(std::unique_ptr<OutputSlot> slot) {
  constexpr std::size_t kMaxSpare = 64;
  auto& spare = threadState().Spare;
  if (spare.size() >= kMaxSpare) return;
  slot->Output.clear();
  slot->Output.trim();
  if (slot->Gather.capacity() > 1024) std::vector<asio::const_buffer>().swap(slot->Gather);
  spare.push_back(std::move(slot));
}

struct HandlerFailure {
  std::exception_ptr Error;
  std::string Stack;
};

// Plain function: co_await may not appear in a catch handler, so the
// coroutine gets the abort back as a value.
HandlerFailure runHandler(const Handler& handler, Response& response,
                          const Request& request) noexcept {
  try {
    handler(response, request);
    return {};
  } catch (const HandlerAbort& abort) {
    return {std::current_exception(), abort.stack()};
  } catch (...) {
    // Raised some other way: the stack where it was raised is gone, the
    // nearest is this one.
    return {std::current_exception(), captureStack()};
  }
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown exception";
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string text = "exception of type ";
    text += status == 0 && name ? name : type->name();
    std::free(name);
    return text;
  }
}

// Whether `head` (a request's head so far) may hold its end, an empty line
// after a line end; parsing is only worth it then. Searching resumes at
// `scanFrom` so that bytes arriving one by one are not scanned anew.
bool mayHoldHeadEnd(std::string_view head, std::size_t& scanFrom) {
  std::size_t at = scanFrom;
  while (at < head.size()) {
    const void* found = std::memchr(head.data() + at, '\n', head.size() - at);
    if (!found) {
      scanFrom = head.size();
      return false;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - head.data());
    if (lf + 1 >= head.size()) {
      scanFrom = lf;
      return false;
    }
    // Should the parser see no end there after all, the search goes on
    // after this line end.
    if (head[lf + 1] == '\n') {
      scanFrom = lf + 1;
      return true;
    }
    if (head[lf + 1] == '\r') {
      if (lf + 2 >= head.size()) {
        scanFrom = lf;
        return false;
      }
      if (head[lf + 2] == '\n') {
        scanFrom = lf + 1;
        return true;
      }
    }
    at = lf + 1;
  }
  scanFrom = head.size();
  return false;
}

class Connection {
 public:
  Connection(tcp::socket socket, std::string remoteAddress, const ConnectionSettings& settings)
      : socket_(std::move(socket)),
        remote_(std::move(remoteAddress)),
        settings_(settings),
        now_(settings.Now ? settings.Now : systemNow),
        log_(settings.Log ? *settings.Log : log::processLogger()) {}

  asio::awaitable<void> run();

 private:
  enum class Verdict { kSkipped, kTooLarge, kMalformed };

  std::size_t process(std::string_view input);
  void serveRequest(ParseResult& parsed);
  void endBody(Verdict verdict);
  void finishAnswer();
  void logAbort(const HandlerFailure& failure);
  asio::awaitable<bool> sendQueued();
  asio::awaitable<void> lingeringClose();

  tcp::socket socket_;
  std::string remote_;
  const ConnectionSettings& settings_;
  Clock now_;
  log::Logger& log_;

  std::string carry_;          // an incomplete head, kept across reads
  std::size_t scanFrom_ = 0;   // where the search for its end resumes
  std::unique_ptr<OutputSlot> slot_;
  std::optional<Response> answer_;  // the answer being composed
  bool awaitingBody_ = false;  // answer_ waits to learn whether its body can be skipped
  bool optionsAnswer_ = false;  // answer_ answers "OPTIONS *"
  bool closing_ = false;

  // The request body being skipped.
  BodyKind bodyKind_ = BodyKind::kNone;
  std::uint64_t bodyLeft_ = 0;     // kLength
  ChunkedDecoder chunked_;         // kChunked
  std::uint64_t bodySeen_ = 0;
  std::uint64_t bodyLimit_ = 0;
};

asio::awaitable<void> Connection::run() {
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
  while (!closing_) {
    // Idle connections hold no buffer: wait until readable, then read into
    // this thread's scratch space.
    auto [waitError] = co_await socket_.async_wait(tcp::socket::wait_read, kAsTuple);
    if (waitError) co_return;
    char* scratch = threadState().Scratch.get();
    std::error_code readError;
    const std::size_t got = socket_.read_some(asio::buffer(scratch, kScratchBytes), readError);
    if (readError == asio::error::would_block || readError == asio::error::try_again) continue;
    // Gone mid-request, or between requests: nobody to answer.
    if (readError || got == 0) co_return;

    std::string_view input(scratch, got);
    if (!carry_.empty()) {
      carry_.append(scratch, got);
      input = carry_;
    }
    if (!slot_) slot_ = takeSlot();
    const std::size_t used = process(input);
    if (closing_) {
      carry_.clear();
    } else if (input.data() == carry_.data()) {
      carry_.erase(0, used);
    } else {
      carry_.assign(input.substr(used));
    }
    if (carry_.empty()) std::string().swap(carry_);  // release it while idle

    if (!co_await sendQueued()) co_return;
  }
  co_await lingeringClose();
}

std::size_t Connection::process(std::string_view input) {
  std::size_t at = 0;
  while (!closing_) {
    std::string_view rest = input.substr(at);
    if (bodyKind_ == BodyKind::kLength) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, rest.size()));
      bodyLeft_ -= take;
      at += take;
      if (bodyLeft_ > 0) break;
      bodyKind_ = BodyKind::kNone;
      continue;
    }
    if (bodyKind_ == BodyKind::kChunked) {
      const ChunkedDecoder::Step step = chunked_.feed(rest);
      at += step.Consumed;
      bodySeen_ += step.DataBytes;
      if (bodySeen_ > bodyLimit_) {
        endBody(Verdict::kTooLarge);
      } else if (step.Status == ChunkedDecoder::State::kMalformed) {
        endBody(Verdict::kMalformed);
      } else if (step.Status == ChunkedDecoder::State::kDone) {
        endBody(Verdict::kSkipped);
      } else {
        break;
      }
      continue;
    }
    // Empty lines before a request line are tolerated.
    if (rest.starts_with("\r\n") || rest.starts_with("\n")) {
      at += rest[0] == '\n' ? 1 : 2;
      continue;
    }
    if (rest.empty() || rest == "\r") break;
    if (!mayHoldHeadEnd(rest, scanFrom_) && rest.size() <= kHeaderLimit) break;
    ParseResult parsed = parseRequest(rest);
    if (parsed.Status == ParseStatus::kIncomplete) break;
    scanFrom_ = 0;
    if (parsed.Status != ParseStatus::kComplete) {
      // Static text: queued by reference.
      slot_->Output.queueStatic(fixedAnswer(parsed.Status));
      closing_ = true;
      break;
    }
    at += parsed.Consumed;
    serveRequest(parsed);
  }
  return at;
}

void Connection::serveRequest(ParseResult& parsed) {
  Request& request = parsed.Parsed;
  request.RemoteAddr = remote_;
  const bool options = request.Method == "OPTIONS" && request.Target == "*";
  const BodyFraming body = parsed.Body;
  const bool hasBody =
      body.Kind == BodyKind::kChunked || (body.Kind == BodyKind::kLength && body.Length > 0);
  const std::uint64_t limit = options ? kMaxOptionsBodyBytes : kMaxSkippedBodyBytes;
  const bool lengthTooLarge = body.Kind == BodyKind::kLength && body.Length > limit;

  ResponseFacts facts;
  facts.Head = request.Method == "HEAD";
  facts.Http11 = request.protoAtLeast(1, 1);
  facts.WantsClose = parsed.WantsClose || parsed.CloseAfter;
  facts.Wants10KeepAlive = parsed.Wants10KeepAlive;
  // Nobody reads a body but "OPTIONS *"; a client that waits to be asked
  // for it would send it on anyway, as if it were the next request.
  facts.UnreadContinueBody = !options && parsed.ExpectsContinue && hasBody;
  facts.BodyTooLarge = !options && !facts.UnreadContinueBody && lengthTooLarge;
  facts.Date = threadState().Dates.text(now_());
  facts.Log = &log_;
  answer_.emplace(slot_->Output, facts);
  optionsAnswer_ = options;

  HandlerFailure failure;
  if (options) {
    // The server's own answer: it reads (and drops) a small body, so a
    // client waiting for permission to send it gets it.
    if (parsed.ExpectsContinue && hasBody && !lengthTooLarge) {
      slot_->Output.queueStatic(kContinue);
    }
    answer_->header().set("Content-Length", "0");
    if (lengthTooLarge) answer_->header().set("Connection", "close");
  } else {
    failure = runHandler(settings_.Serve, *answer_, request);
  }
  if (request.RawQuery.find(';') != std::string_view::npos) log_.print(kSemicolonWarning);
  if (failure.Error) {
    logAbort(failure);
    // Only what left the response buffer reaches the client.
    answer_->dropBuffered();
    answer_.reset();
    closing_ = true;
    return;
  }

  if (!hasBody || facts.UnreadContinueBody || lengthTooLarge) {
    // Too large: the answer says close; nothing of the body is read.
    finishAnswer();
    return;
  }
  bodyKind_ = body.Kind;
  bodySeen_ = 0;
  bodyLimit_ = limit;
  if (body.Kind == BodyKind::kLength) {
    bodyLeft_ = body.Length;
    finishAnswer();
    return;
  }
  chunked_ = ChunkedDecoder();
  if (answer_->committed()) {
    // Its header is out: too late to tell the client about the body.
    finishAnswer();
  } else {
    awaitingBody_ = true;
  }
}

void Connection::endBody(Verdict verdict) {
  bodyKind_ = BodyKind::kNone;
  if (awaitingBody_) {
    awaitingBody_ = false;
    switch (verdict) {
      case Verdict::kSkipped:
        break;
      case Verdict::kTooLarge:
        if (optionsAnswer_) {
          answer_->header().set("Connection", "close");
        } else {
          answer_->requestBodyTooLarge();
        }
        break;
      case Verdict::kMalformed:
        answer_->closeAfterReply();
        break;
    }
    finishAnswer();
    return;
  }
  switch (verdict) {
    case Verdict::kSkipped:
      break;
    case Verdict::kTooLarge:
    case Verdict::kMalformed:
      // What follows cannot be told from the body.
      closing_ = true;
      break;
  }
}

void Connection::finishAnswer() {
  answer_->finish();
  if (answer_->closeAfter()) closing_ = true;
  answer_.reset();
}

void Connection::logAbort(const HandlerFailure& failure) {
  std::string line = "http: panic serving ";
  line += remote_;
  line += ": ";
  line += describe(failure.Error);
  line += '\n';
  if (failure.Stack.empty()) {
    line += "(no stack)";
  } else {
    line.append(failure.Stack, 0, kMaxStackTraceBytes);
  }
  log_.print(line);
}

// Writes every queued answer with one gathered write. False when the
// client can no longer be written to: the connection ends silently.
asio::awaitable<bool> Connection::sendQueued() {
  if (!slot_) co_return true;
  if (!slot_->Output.empty()) {
    auto& gather = slot_->Gather;
    gather.clear();
    slot_->Output.visit(
        [&gather](std::string_view bytes) { gather.emplace_back(bytes.data(), bytes.size()); });
    auto [error, written] = co_await asio::async_write(socket_, gather, kAsTuple);
    gather.clear();
    slot_->Output.clear();
    if (error) co_return false;
  }
  if (!awaitingBody_) giveBack(std::move(slot_));
  co_return true;
}

asio::awaitable<void> Connection::lingeringClose() {
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer deadline(socket_.get_executor());
  deadline.expires_after(kLingerTime);
  std::size_t dropped = 0;
  while (dropped < kMaxLingerBytes) {
    std::error_code readError;
    const std::size_t got =
        socket_.read_some(asio::buffer(threadState().Scratch.get(), kScratchBytes), readError);
    if (!readError) {
      if (got == 0) break;
      dropped += got;
      continue;
    }
    if (readError != asio::error::would_block && readError != asio::error::try_again) break;
    auto outcome = co_await (socket_.async_wait(tcp::socket::wait_read, kAsTuple) ||
                             deadline.async_wait(kAsTuple));
    if (outcome.index() == 1) break;  // the client took too long
    if (std::get<0>(std::get<0>(outcome))) break;
  }
  socket_.close(ignored);
}

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, std::string remoteAddress,
                                      const ConnectionSettings& settings) {
  Connection connection(std::move(socket), std::move(remoteAddress), settings);
  co_await connection.run();
}

}  // namespace tallycard::http
