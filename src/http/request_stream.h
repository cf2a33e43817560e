#pragma once
// The bytes one client sends, turned into answers: request heads parsed,
// handlers run, bodies skipped, answers queued strictly in order. No I/O:
// the connection feeds it what it reads and writes what it queued.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/date.h"
#include "http/handler.h"
#include "http/chunked_decoder.h"
#include "http/request_parser.h"
#include "http/response.h"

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
// larger one ends the connection after its answer.
constexpr std::uint64_t kMaxSkippedBodyBytes = 256 * 1024;
// "OPTIONS *" reads and drops this much of a body; more ends the connection.
constexpr std::uint64_t kMaxOptionsBodyBytes = 4096;

class RequestStream {
 public:
  // `dates` gives the Date texts; it belongs to the calling thread.
  RequestStream(const ConnectionSettings& settings, std::string remoteAddress, DateCache& dates);
  ~RequestStream();
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  // Takes the next bytes from the client: answers every request they
  // complete into `output`, keeps an unfinished head for the next call.
  // Once closing(), further bytes are ignored.
  void feed(std::string_view bytes, ResponseOutput& output);

  // No more requests will be read: a request could not be read (its fixed
  // answer is queued), an answer closes the connection, or a handler
  // aborted (what it had sent is queued).
  bool closing() const { return closing_; }
  // Why the last request was refused with its fixed answer; kNone while
  // every request could be read.
  RefusalCause refusal() const { return refusal_; }
  // An answer waits to learn whether its request's body can be skipped:
  // the next feed() must get the same output.
  bool holdsAnswer() const { return awaitingBody_; }

 private:
  enum class Verdict { kSkipped, kTooLarge, kMalformed };
  // Gives the answer's memory back to this thread's spare ones.
  struct AnswerRelease {
    void operator()(Response* answer) const;
  };

  std::size_t process(std::string_view input, ResponseOutput& output);
  void serveRequest(ParseResult& parsed, ResponseOutput& output);
  void endBody(Verdict verdict);
  void finishAnswer();

  Clock now() const;
  log::Logger& log() const;

  const ConnectionSettings& settings_;
  std::string remote_;
  DateCache& dates_;

  std::string carry_;         // an incomplete head, kept across feeds
  std::size_t scanFrom_ = 0;  // where the search for its end resumes
  // The answer being composed; none while idle, which is where most
  // connections spend their time.
  std::unique_ptr<Response, AnswerRelease> answer_;
  bool awaitingBody_ = false;
  bool optionsAnswer_ = false;  // answer_ answers "OPTIONS *"
  bool closing_ = false;
  RefusalCause refusal_ = RefusalCause::kNone;

  // The request body being skipped.
  BodyKind bodyKind_ = BodyKind::kNone;
  std::uint64_t bodyLeft_ = 0;  // kLength
  ChunkedDecoder chunked_;      // kChunked
  std::uint64_t bodySeen_ = 0;
  std::uint64_t bodyLimit_ = 0;
};

}  // namespace tallycard::http
