#include "http/request_stream.h"

#include "http/abort.h"
#include "http/field_names.h"
#include "http/stack_trace.h"
#include "log/logger.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace tallycard::http {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; "
    "parts of the query may be stripped when parsed";

struct HandlerFailure {
  std::exception_ptr Error;
  std::string Stack;
};

// Runs `step`, turning an abort into a value to log: the stack where it
// was raised travels with it. A step that returns leaves nothing to build
// or destroy.
template <typename Step>
std::optional<HandlerFailure> runGuarded(Step&& step) noexcept {
  try {
    step();
    return std::nullopt;
  } catch (const HandlerAbort& abort) {
    return HandlerFailure{std::current_exception(), abort.stack()};
  } catch (...) {
    // Raised some other way: the stack where it was raised is gone, the
    // nearest is this one.
    return HandlerFailure{std::current_exception(), captureStack()};
  }
}

}  // namespace

void RequestStream::dropResponse() {
  if (response_ == nullptr) return;
  Response* const response = std::exchange(response_, nullptr);
  response->~Response();
  // The response was made in the Bytes of a ResponseMemory, its first member.
  memos_.Responses.give(
      std::unique_ptr<ResponseMemory>(std::launder(reinterpret_cast<ResponseMemory*>(response))));
}

RequestStream::RequestStream(const ConnectionSettings& settings, std::string remoteAddress,
                             WorkerMemos& memos)
    : settings_(settings), remote_(std::move(remoteAddress)), memos_(memos) {}

RequestStream::~RequestStream() { dropResponse(); }

std::time_t RequestStream::now() const {
  return settings_.Now ? settings_.Now() : std::time(nullptr);
}

log::Logger& RequestStream::log() const {
  return settings_.Log ? *settings_.Log : log::processLogger();
}

void RequestStream::feed(std::string_view bytes, ConnectionOutput& output) {
  if (closing_) return;
  dateRead_ = false;
  // Whole requests are served straight from the caller's bytes; only what
  // is left, an unfinished head or requests kept back, is copied.
  std::string_view input = bytes;
  if (!carry_.empty()) {
    carry_.erase(0, carryFrom_);
    carryFrom_ = 0;
    carry_.append(bytes);
    input = carry_;
  }
  keepRest(input, process(input, output));
}

void RequestStream::resume(ConnectionOutput& output) {
  if (streaming()) {
    bool dry = false;
    if (const auto failure = runGuarded([&] { dry = response_->writeNext(); })) {
      abandonResponse(*response_, failure->Error, failure->Stack);
      return;
    }
    if (!dry) return;
    finishKeptResponse();
  }
  paused_ = false;
  if (closing_ || carry_.empty()) return;
  dateRead_ = false;
  const std::string_view kept = std::string_view(carry_).substr(carryFrom_);
  keepRest(kept, process(kept, output));
}

void RequestStream::keepRest(std::string_view input, std::size_t used) {
  if (closing_) {
    carry_.clear();
    carryFrom_ = 0;
  } else if (!carry_.empty() && input.data() == carry_.data() + carryFrom_) {
    // Requests kept back are served a batch at a time from the front:
    // moving past them, rather than moving the rest up, keeps that linear.
    carryFrom_ += static_cast<std::uint32_t>(used);
  } else {
    carry_.assign(input.substr(used));
    carryFrom_ = 0;
  }
  const std::size_t kept = carry_.size() - carryFrom_;
  if (kept == 0) {
    std::string().swap(carry_);  // an idle client holds no buffer
    carryFrom_ = 0;
  } else if (carry_.capacity() > 4 * kept + 4096) {
    // A large head served leaves no large buffer behind.
    carry_.erase(0, carryFrom_);
    carryFrom_ = 0;
    carry_.shrink_to_fit();
  }
}

void RequestStream::abandonResponse(Response& response, const std::exception_ptr& error,
                                  std::string_view stack) {
  logPanic(log(), remote_, error, stack);
  // Only what left the response buffer reaches the client.
  response.dropBuffered();
  dropResponse();
  closing_ = true;
}

std::size_t RequestStream::process(std::string_view input, ConnectionOutput& output) {
  // One result for the requests of this batch, each parsed into it anew;
  // its header list comes from the worker's spare and goes back after.
  ParseResult parsed;
  parsed.Parsed.Headers = memos_.RequestHeaders.take();
  std::size_t at = 0;
  std::size_t answered = 0;
  while (!closing_) {
    const std::string_view rest = input.substr(at);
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
      if (bodySeen_ > bodyLimit(optionsResponse_)) {
        endBody(Verdict::kTooLarge);
      } else if (step.Status == ChunkedDecoder::StepStatus::kMalformed) {
        endBody(Verdict::kMalformed);
      } else if (step.Status == ChunkedDecoder::StepStatus::kDone) {
        endBody(Verdict::kSkipped);
      } else {
        break;
      }
      continue;
    }
    if (rest.empty()) break;
    // The requests after a response still streaming, or after more responses
    // than the bounds let wait, wait for those to leave.
    if (streaming() || output.held() >= kMaxHeldOutput || answered >= kMaxBatchRequests) {
      paused_ = true;
      break;
    }
    // Empty lines before a request line are tolerated.
    if (rest.front() == '\n') {
      ++at;
      continue;
    }
    if (rest.front() == '\r') {
      if (rest.size() == 1) break;  // perhaps an empty line, perhaps not
      if (rest[1] == '\n') {
        at += 2;
        continue;
      }
    }
    // A head that has not ended waits for more bytes, with where the
    // parser's search for its end stopped.
    parseRequest(rest, parsed, resume_);
    resume_ = parsed.Resume;
    if (resume_.Waiting) break;
    if (parsed.Status != ParseStatus::kComplete) {
      refusal_ = parsed.Cause;
      output.queueStatic(fixedResponse(parsed.Status));
      closing_ = true;
      break;
    }
    at += parsed.Consumed;
    serveRequest(parsed, output);
    ++answered;
  }
  std::vector<HeaderField>& headers = parsed.Parsed.Headers;
  // A request with very many fields does not leave its room behind.
  constexpr std::size_t kMaxKeptFields = 64;
  if (headers.capacity() > 0 && headers.capacity() <= kMaxKeptFields) {
    headers.clear();
    memos_.RequestHeaders.give(std::move(headers));
  }
  return at;
}

void RequestStream::serveRequest(ParseResult& parsed, ConnectionOutput& output) {
  Request& request = parsed.Parsed;
  request.RemoteAddr = remote_;
  const bool options = request.Method == "OPTIONS" && request.Target == "*";
  const BodyFraming body = parsed.Body;
  const bool hasBody =
      body.Kind == BodyKind::kChunked || (body.Kind == BodyKind::kLength && body.Length > 0);
  const std::uint64_t limit = bodyLimit(options);
  const bool lengthTooLarge = body.Kind == BodyKind::kLength && body.Length > limit;

  ResponseFacts facts;
  facts.Request.Head = request.Method == "HEAD";
  facts.Request.Http11 = request.protoAtLeast(1, 1);
  facts.Request.WantsClose = parsed.WantsClose || parsed.CloseAfter;
  facts.Request.Wants10KeepAlive = parsed.Wants10KeepAlive;
  // Nobody reads a body but "OPTIONS *"; a client that waits to be asked
  // for it would send it on anyway, as if it were the next request.
  facts.Request.UnreadContinueBody = !options && parsed.ExpectsContinue && hasBody;
  facts.Request.BodyTooLarge = !options && !facts.Request.UnreadContinueBody && lengthTooLarge;
  log::Logger& log = this->log();
  // The clock is read once for the requests of one batch, which are
  // answered within microseconds of each other.
  if (!dateRead_) {
    memos_.Dates.text(now());
    dateRead_ = true;
  }
  facts.Date = memos_.Dates.text();
  facts.Log = &log;
  if (memos_.LastAnswer) facts.LastAnswer = &*memos_.LastAnswer;
  facts.FieldLists = &memos_.FieldLists;
  facts.Shelf = &memos_.Handlers;
  // Most responses are finished before this returns: composed here, and
  // moved to memory of their own only when one has to wait.
  Response response(output, facts);
  optionsResponse_ = options;

  std::optional<HandlerFailure> failure;
  if (options) {
    // The server's own response. It reads (and drops) a small body, so a
    // client that waits for permission to send it gets it.
    if (parsed.ExpectsContinue && hasBody && !lengthTooLarge) output.queueStatic(kContinue);
    response.header().set(field::kContentLength, "0");
    if (lengthTooLarge) response.header().set(field::kConnection, "close");
  } else {
    failure = runGuarded([&] { settings_.Serve(response, request); });
  }
  if (request.RawQuery.find(';') != std::string_view::npos) log.print(kSemicolonWarning);
  if (failure) {
    abandonResponse(response, failure->Error, failure->Stack);
    return;
  }

  if (!hasBody || facts.Request.UnreadContinueBody || lengthTooLarge) {
    // Too large: the response says it closes, and none of the body is read.
    finishOrKeep(response);
    return;
  }
  bodyKind_ = body.Kind;
  bodySeen_ = 0;
  if (body.Kind == BodyKind::kLength) {
    bodyLeft_ = body.Length;
    finishOrKeep(response);
    return;
  }
  chunked_ = ChunkedDecoder();
  if (response.committed()) {
    // Its header is out: too late to tell the client about the body.
    finishOrKeep(response);
  } else {
    awaitingBody_ = true;
    keepResponse(std::move(response));
  }
}

void RequestStream::endBody(Verdict verdict) {
  bodyKind_ = BodyKind::kNone;
  if (awaitingBody_) {
    awaitingBody_ = false;
    switch (verdict) {
      case Verdict::kSkipped:
        break;
      case Verdict::kTooLarge:
        if (optionsResponse_) {
          response_->header().set(field::kConnection, "close");
        } else {
          response_->requestBodyTooLarge();
        }
        break;
      case Verdict::kMalformed:
        response_->closeAfterReply();
        break;
    }
    finishKeptResponse();
    return;
  }
  switch (verdict) {
    case Verdict::kSkipped:
      break;
    case Verdict::kTooLarge:
    case Verdict::kMalformed:
      // Whatever follows cannot be told apart from the body.
      closing_ = true;
      break;
  }
}

bool RequestStream::finishResponse(Response& response) {
  // A body still coming from its source is finished by resume().
  if (response.streaming()) return false;
  response.finish();
  if (response.closeAfter()) closing_ = true;
  return true;
}

void RequestStream::finishOrKeep(Response& response) {
  if (!finishResponse(response)) keepResponse(std::move(response));
}

void RequestStream::finishKeptResponse() {
  if (finishResponse(*response_)) dropResponse();
}

void RequestStream::keepResponse(Response&& response) {
  std::unique_ptr<ResponseMemory> memory = memos_.Responses.take();
  if (!memory) memory = std::make_unique<ResponseMemory>();
  // The response owns the memory from here; a constructor that throws leaves
  // it with `memory`.
  response_ = new (memory->Bytes) Response(std::move(response));
  memory.release();
}

}  // namespace tallycard::http
