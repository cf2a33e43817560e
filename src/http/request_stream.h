#pragma once
// The bytes one client sends, turned into responses: request heads parsed,
// handlers run, bodies skipped, responses queued strictly in order. No I/O:
// the connection feeds it what it reads and writes what it queued.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "http/chunked_decoder.h"
#include "http/date.h"
#include "http/handler.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/worker_memos.h"

namespace tallycard::log {
class Logger;
}

namespace tallycard::http {

// What every connection of a server shares. Read only while serving.
struct ConnectionSettings {
  Handler Serve;               // every request but "OPTIONS *"
  Clock Now = nullptr;         // the system clock when null
  log::Logger* Log = nullptr;  // the process logger when null
};

// Request bodies that no handler reads are skipped up to this much; a
// larger one ends the connection after its response.
constexpr std::uint64_t kMaxSkippedBodyBytes = 256 * 1024;
// "OPTIONS *" reads and drops this much of a body; more ends the connection.
constexpr std::uint64_t kMaxOptionsBodyBytes = 4096;
// The memory of responses one connection may have queued before the
// requests after them wait for those to leave: pipelined requests cannot
// pile up responses for a client that does not read.
constexpr std::size_t kMaxHeldOutput = 64 * 1024;
// The requests answered in one feed() or resume(): a connection's turn on
// its worker is one such batch, so a client that pipelines without end
// takes its turns a few dozen requests at a time.
constexpr std::size_t kMaxBatchRequests = 64;

class RequestStream {
 public:
  // `memos` gives the Date texts and what else is kept across requests;
  // it belongs to the calling thread.
  RequestStream(const ConnectionSettings& settings, std::string remoteAddress, WorkerMemos& memos);
  ~RequestStream();
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  // Takes the next bytes from the client: answers the requests they
  // complete into `output`, keeps an unfinished head for the next call.
  // Answering stops early when `output` holds kMaxHeldOutput, when
  // kMaxBatchRequests have been answered, or when a response streams its
  // body; the requests after it are kept, and ready() says so.
  // Once closing(), further bytes are ignored.
  void feed(std::string_view bytes, ConnectionOutput& output);

  // There is more to answer without more bytes from the client: the next
  // batch of a streamed body, or requests kept back by the output's bound.
  // The caller sends what is queued first, then calls resume().
  bool ready() const { return streaming() || (paused_ && !closing_); }
  void resume(ConnectionOutput& output);

  // No more requests will be read and nothing more will be queued: a
  // request could not be read (its fixed response is queued), a response
  // closes the connection, or a handler aborted (what it had sent is
  // queued).
  bool closing() const { return closing_ && !streaming(); }
  // Why the last request was refused with its fixed response; kNone while
  // every request could be read.
  RefusalCause refusal() const { return refusal_; }
  // A response is still being composed into the output (it waits to learn
  // whether its request's body can be skipped, or streams its body): the
  // next feed() or resume() must get the same output.
  bool holdsResponse() const { return awaitingBody_ || streaming(); }


  // The client's "ip:port".
  const std::string& remoteAddress() const { return remote_; }

 private:
  enum class Verdict { kSkipped, kTooLarge, kMalformed };
  // Ends response_, if any, and gives its memory to the worker's spares.
  void dropResponse();

  std::size_t process(std::string_view input, ConnectionOutput& output);
  // Keeps what process() left of `input` for later.
  void keepRest(std::string_view input, std::size_t used);
  void serveRequest(ParseResult& parsed, ConnectionOutput& output);
  void endBody(Verdict verdict);
  // Finishes `response` unless its body source still streams: false then.
  bool finishResponse(Response& response);
  // Finishes a response composed in serveRequest, or keeps it as response_
  // for resume() to finish.
  void finishOrKeep(Response& response);
  void finishKeptResponse();  // and lets response_ go once finished
  // Moves a response that has to wait into memory of its own, as response_.
  void keepResponse(Response&& response);
  // The handler or its body source aborted with `error`, raised where
  // `stack` was taken: logged, the response dropped but for what already
  // left the response buffer, and the connection closes.
  void abandonResponse(Response& response, const std::exception_ptr& error, std::string_view stack);
  bool streaming() const { return response_ && response_->streaming(); }
  // How much of a body the server reads past: "OPTIONS *" reads its own.
  static constexpr std::uint64_t bodyLimit(bool options) {
    return options ? kMaxOptionsBodyBytes : kMaxSkippedBodyBytes;
  }

  std::time_t now() const;  // from settings_.Now, or the system clock
  log::Logger& log() const;

  const ConnectionSettings& settings_;
  std::string remote_;
  WorkerMemos& memos_;

  std::string carry_;  // an incomplete head, or requests kept back, from carryFrom_ on
  // A response that waits for its request's body or streams its body; none
  // otherwise, which is where most connections spend their time.
  // It lies in a ResponseMemory of the worker's; dropResponse() ends it.
  Response* response_ = nullptr;
  bool awaitingBody_ = false;
  bool optionsResponse_ = false;  // response_ answers "OPTIONS *"
  bool closing_ = false;
  RefusalCause refusal_ = RefusalCause::kNone;
  bool paused_ = false;  // process() stopped with requests kept in carry_
  bool dateRead_ = false;  // memos_.Dates holds this batch's time
  HeadResume resume_;      // where the parser's search for carry_'s end resumes

  // The request body being skipped.
  BodyKind bodyKind_ = BodyKind::kNone;
  // Beside the body's kind, in room it leaves: every connection holds it,
  // and carry_ never nears 4 GiB (kHeaderLimit and one read).
  std::uint32_t carryFrom_ = 0;
  std::uint64_t bodyLeft_ = 0;  // kLength
  ChunkedDecoder chunked_;      // kChunked
  std::uint64_t bodySeen_ = 0;  // kChunked: the limit is bodyLimit(optionsResponse_)
};

}  // namespace tallycard::http
