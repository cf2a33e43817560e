#pragma once
// What a handler writes its response to, and the server's writer behind it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "http/connection_output.h"
#include "http/framing.h"
#include "http/header_map.h"
#include "reuse/shelf.h"

namespace tallycard::log {
class Logger;
}

namespace tallycard::http {

class LastResponse;

class ResponseWriter;

// A body too long or too many-pieced to lay out at once (a multi-range
// response). The server asks for it a batch at a time, each time what went
// before has left, so the response holds a bounded amount of memory however
// long it is; a connection that goes drops the source unfinished.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Writes the next bytes of the body to `response`: about `budget` bytes
  // of memory's worth (framing copied, and a small cost for each piece
  // written by reference). True once the whole body is written.
  virtual bool writeNext(ResponseWriter& response, std::size_t budget) = 0;
};

// What one batch of a body source may hold while it waits to be sent.
constexpr std::size_t kBodyBatchBytes = 32 * 1024;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual HeaderMap& header() = 0;
  // Sets the status; the headers are fixed from then on. A second call is
  // ignored and logged as superfluous, naming the caller.
  virtual void writeHeader(int status,
                           std::source_location caller = std::source_location::current()) = 0;
  // Body bytes, copied. Writes 200 first when no status was set.
  virtual void write(std::string_view bytes) = 0;
  // Body bytes that live as long as the process (the embedded trees): sent
  // by reference, never copied.
  virtual void writeStatic(std::string_view bytes) = 0;
  // Room at the end of the response buffer, to compose body bytes in place
  // and count them with commitBody(): a writer of many small pieces copies
  // each only once. Empty where the writer has none, or where the next
  // bytes need write()'s checks. Writes 200 first when no status was set.
  // Valid until the next call on the writer.
  virtual std::span<char> bodyRoom() { return {}; }
  // The first `length` bytes of the room were written, as if by write().
  virtual void commitBody(std::size_t /*length*/) {}
  // The rest of the body, from `source`. Writers that cannot wait for a
  // socket to drain take it all at once.
  virtual void writeFrom(std::unique_ptr<BodySource> source) {
    while (!source->writeNext(*this, kBodyBatchBytes)) {
    }
  }
  // The spares of the worker composing this response, for a handler's
  // emptied memory between its requests; none for a writer of no worker.
  virtual reuse::Shelf* workerShelf() { return nullptr; }
};

// What the writer is given beside the request's facts.
struct ResponseFacts {
  RequestFacts Request;
  std::string_view Date = {};       // IMF-fixdate text, read when the header is composed
  log::Logger* Log = nullptr;       // superfluous and invalid calls; none when null
  // The worker's last response, to reuse and to keep; none when null.
  LastResponse* LastAnswer = nullptr;
  // The worker's emptied field lists, one for this response's header, and
  // where its lists go when it is done; none when null.
  FieldListSpares* FieldLists = nullptr;
  reuse::Shelf* Shelf = nullptr;  // the worker's spares for handlers; none when null
};

// The server's writer for one response. Body bytes go through a logical
// response buffer of kResponseBufferSize bytes: while they fit, nothing is
// composed; when it overflows, the status line and headers are composed
// from what is known then and the buffer goes out (as one chunk when the
// body is chunked); at finish() whatever remains goes out.
class Response final : public ResponseWriter {
 public:
  Response(ConnectionOutput& output, const ResponseFacts& facts);
  // Only once its handler has returned: the handler's writer is this one,
  // and a body source is handed its writer on every batch.
  Response(Response&&) = default;
  Response& operator=(Response&&) = delete;
  // Gives the header's lists, if it took any, back to the worker.
  ~Response() override {
    if (facts_.FieldLists != nullptr &&
        (header_.fields().capacity() != 0 || snapshot_.fields().capacity() != 0)) {
      keepFieldLists();
    }
  }

  HeaderMap& header() override;
  // Codes outside 100..999 abort the handler ("invalid WriteHeader code").
  // Informational codes other than 101 go out at once, before the response.
  void writeHeader(int status,
                   std::source_location caller = std::source_location::current()) override;
  void write(std::string_view bytes) override;
  void writeStatic(std::string_view bytes) override;
  std::span<char> bodyRoom() override;
  void commitBody(std::size_t length) override;
  reuse::Shelf* workerShelf() override { return facts_.Shelf; }
  // Writes the source's first batch at once; the rest waits for
  // writeNext() from the server, and finish() for the last of it.
  void writeFrom(std::unique_ptr<BodySource> source) override;

  // A body source is not yet written out.
  bool streaming() const { return source_ != nullptr; }
  // Writes the source's next batch; true once it has run dry.
  bool writeNext();

  // The request body turned out too large to skip: the response closes the
  // connection (saying so when its header is not yet composed).
  void requestBodyTooLarge();
  // The connection cannot be reused after this response.
  void closeAfterReply();

  // The handler has returned: composes the header if it was not yet, sends
  // the buffer, ends the chunked body.
  void finish();
  // The handler aborted: what is still in the buffer never goes out.
  void dropBuffered();

  bool committed() const { return committed_; }
  int status() const { return status_; }
  // After finish(): whether the connection must close after this response.
  bool closeAfter() const;

 private:
  // The 200 that body bytes imply when no status was set.
  void writeImpliedHeader();
  void writeBody(std::string_view bytes, bool isStatic);
  void stage(std::string_view bytes, bool isStatic);
  // Sends the buffer; `endsBody` as for send().
  void flush(bool endsBody = false);
  void endStage(bool dropCopies);
  // Sends body bytes past the buffer (the staged ones when `direct` is
  // empty); `endsBody` for the last of them, which a chunked body's end
  // follows.
  void send(std::string_view direct, bool isStatic, bool endsBody = false);
  void queueChunkLine(std::size_t length);
  // Queues `first`, the buffer's copies, with their chunk's line written
  // into the room before them; false, with nothing done, where they do
  // not follow that room.
  bool queueWithLine(ConnectionOutput::Piece first);
  // Queues `first`, the buffer's copies, after `head` and, chunked, their
  // chunk's line, written into the room before them: the first chunk
  // leaves with its head as one piece. False, with nothing queued, where
  // the room does not hold them.
  bool queueAfterHead(ConnectionOutput::Piece first, std::string_view head);
  // Room to keep before the buffer's first copies for the head: the last
  // response's size, which a response like it has; none once committed.
  std::size_t headRoom() const;
  // A chunk's line end; with `endsBody`, the body's end after it.
  void endChunk(bool endsBody);
  // Composes the status line and headers; `sniffed` is the start of the
  // body for content detection, `bufferedLength` all of it when known.
  void commit(std::string_view sniffed, std::size_t bufferedLength);
  // commit() that gives back a head found the same as the last response's,
  // not queued, for the caller to queue before the body; empty for a head
  // composed anew, which is queued.
  std::string_view commitLeavingKeptHead(std::string_view sniffed, std::size_t bufferedLength);
  // The last response's framing, when this one would be framed and headed
  // the same; null without facts_.LastAnswer. In line where it is asked:
  // every response like the last one asks it, and a call there costs
  // /hello some thirty instructions.
  [[gnu::always_inline]] const Framing* lastFraming(std::string_view sniffed,
                                                    std::size_t bufferedLength) const;
  // The header's lists of a usual size to the worker's spares.
  void keepFieldLists();
  // Commits with the last response's framing; its head is the caller's.
  void adoptFraming(const Framing& kept);
  // finish() for a response like the last one, its body one piece at
  // most: head and body queued at once. False, with nothing done, for any
  // other.
  bool finishLikeLast();
  // commit() for a response unlike the last one.
  void decideAndWriteHead(std::string_view sniffed, std::size_t bufferedLength);
  FramingInput framingInput(std::string_view sniffed, std::size_t bufferedLength) const;
  void writeInterim(int status);
  void logSuperfluous(std::source_location caller) const;
  void log(std::string_view message) const;

  ConnectionOutput& output_;
  ResponseFacts facts_;
  HeaderMap header_;     // what the handler edits
  HeaderMap snapshot_;   // the header as it was at writeHeader
  bool readBack_ = false;  // header() asked for after writeHeader
  int status_ = 0;
  bool wroteHeader_ = false;
  bool committed_ = false;
  bool handlerDone_ = false;
  bool chunking_ = false;
  bool closeAfter_ = false;
  std::size_t buffered_ = 0;       // bytes in the response buffer
  std::int64_t contentLength_ = -1;  // declared or computed; -1 when unknown
  std::int64_t written_ = 0;         // body bytes the handler wrote
  std::unique_ptr<BodySource> source_;  // the rest of the body, while streaming
};

}  // namespace tallycard::http
