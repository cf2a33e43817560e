#include "http/response.h"

#include "http/abort.h"
#include "http/chunk_line.h"
#include "http/content_length.h"
#include "http/field_names.h"
#include "http/framing.h"
#include "http/last_response.h"
#include "http/sniff.h"
#include "http/wire_head.h"
#include "log/logger.h"
#include "text/quote.h"

#include <algorithm>
#include <cstring>

namespace tallycard::http {

namespace {

// The length a handler declared: the Content-Length grammar, after an
// optional "+".
std::int64_t parseDeclaredLength(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  return parseContentLength(value);
}

// One pass over the fields, which are few and sorted: the first value of
// each name framing reads. The names differ in length.
FramingFields framingFields(const HeaderMap& header) {
  using namespace std::string_view_literals;
  FramingFields found;
  bool sawTE = false;
  bool sawEncoding = false;
  for (const auto& [key, value] : header.fields()) {
    switch (key.size()) {
      case 4:
        if (key == "Date"sv) found.HasDate = true;
        break;
      case 10:
        if (key == "Connection"sv && !found.HasConnection) {
          found.HasConnection = true;
          found.Connection = value;
        }
        break;
      case 12:
        if (key == "Content-Type"sv) found.HasContentType = true;
        break;
      case 14:
        if (key == "Content-Length"sv) found.HasContentLength = true;
        break;
      case 16:
        if (key == "Content-Encoding"sv && !sawEncoding) {
          sawEncoding = true;
          found.HasContentEncoding = !value.empty();
        }
        break;
      case 17:
        if (key == "Transfer-Encoding"sv && !sawTE) {
          sawTE = true;
          found.TransferEncoding = value;
        }
        break;
      default:
        break;
    }
  }
  return found;
}

}  // namespace

Response::Response(ConnectionOutput& output, const ResponseFacts& facts)
    : output_(output), facts_(facts) {
  output_.endStage(false);
}

void Response::keepFieldLists() {
  FieldListSpares* const spares = facts_.FieldLists;
  const auto giveBack = [spares](HeaderMap& map) {
    const std::size_t room = map.fields().capacity();
    if (room > 0 && room <= HeaderMap::kKeptFields) spares->give(map.releaseRoom());
  };
  giveBack(header_);
  giveBack(snapshot_);
}

HeaderMap& Response::header() {
  // After writeHeader the handler still reads what it set, but what it
  // changes no longer counts.
  if (wroteHeader_ && !readBack_) {
    header_ = snapshot_;
    readBack_ = true;
  }
  // Fields go into a list the worker kept, taken only by a response that
  // sets one.
  if (header_.fields().capacity() == 0 && facts_.FieldLists) {
    header_.adoptRoom(facts_.FieldLists->take());
  }
  return header_;
}

void Response::writeHeader(int status, std::source_location caller) {
  if (wroteHeader_) {
    logSuperfluous(caller);
    return;
  }
  if (status < 100 || status > 999) {
    abortHandler("invalid WriteHeader code " + std::to_string(status));
  }
  if (status >= 100 && status <= 199 && status != 101) {
    writeInterim(status);
    return;
  }
  wroteHeader_ = true;
  status_ = status;
  // Before its header is fixed the response has no snapshot: a handler that
  // set no field leaves both empty.
  if (!header_.empty()) std::swap(header_, snapshot_);
  if (const std::string_view declared = snapshot_.get(field::kContentLength); !declared.empty()) {
    contentLength_ = parseDeclaredLength(declared);
    if (contentLength_ < 0) {
      log("http: invalid Content-Length of " + text::quote(declared));
      snapshot_.del(field::kContentLength);
    }
  }
}

void Response::writeImpliedHeader() {
  // With no field set there is no length to read: nearly every response
  // that writes a body without a status.
  if (header_.empty()) {
    wroteHeader_ = true;
    status_ = 200;
    return;
  }
  writeHeader(200);
}

void Response::logSuperfluous(std::source_location caller) const {
  std::string_view file = caller.file_name();
  if (const std::size_t slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::string line = "http: superfluous response.WriteHeader call from ";
  line += caller.function_name();
  line += " (";
  line += file;
  line += ':';
  line += std::to_string(caller.line());
  line += ')';
  log(line);
}

void Response::writeInterim(int status) {
  // An HTTP/1.0 client does not expect interim responses.
  if (!facts_.Request.Http11) return;
  ByteArena& arena = output_.arena();
  const std::size_t from = arena.size();
  appendInterimHead(arena, status, header_);
  output_.queueArena(from);
}

void Response::write(std::string_view bytes) { writeBody(bytes, false); }

void Response::writeStatic(std::string_view bytes) { writeBody(bytes, true); }

std::span<char> Response::bodyRoom() {
  if (!wroteHeader_) writeImpliedHeader();
  // Where writeBody would not stage the bytes, write() has to see them.
  if (!bodyAllowedForStatus(status_) || (facts_.Request.Head && committed_)) return {};
  std::size_t room = kResponseBufferSize - buffered_;
  if (contentLength_ != -1) {
    if (written_ >= contentLength_) return {};
    room = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(contentLength_ - written_));
  }
  if (room == 0) return {};
  return output_.openRoom(room, headRoom());
}

void Response::commitBody(std::size_t length) {
  buffered_ += length;
  written_ += static_cast<std::int64_t>(length);
  output_.stageRoom(length);
}

void Response::writeFrom(std::unique_ptr<BodySource> source) {
  if (!wroteHeader_) writeImpliedHeader();
  // HEAD responses and bodiless statuses would drop every byte anyway.
  if (facts_.Request.Head || !bodyAllowedForStatus(status_)) return;
  source_ = std::move(source);
  // A body that fits one batch goes out as if written directly.
  if (writeNext()) return;
  // The rest comes later, so the header goes out now, with what the
  // handler has written so far.
  flush();
}

bool Response::writeNext() {
  if (source_ && source_->writeNext(*this, kBodyBatchBytes)) source_.reset();
  return source_ == nullptr;
}

void Response::writeBody(std::string_view bytes, bool isStatic) {
  if (!wroteHeader_) writeImpliedHeader();
  if (bytes.empty() || !bodyAllowedForStatus(status_)) return;
  written_ += static_cast<std::int64_t>(bytes.size());
  // A write that would pass the declared length is refused whole.
  if (contentLength_ != -1 && written_ > contentLength_) return;
  // HEAD bodies are counted; once the header is out they are not needed.
  if (facts_.Request.Head && committed_) return;
  while (bytes.size() > kResponseBufferSize - buffered_) {
    if (buffered_ == 0) {
      send(bytes, isStatic);
      return;
    }
    const std::size_t room = kResponseBufferSize - buffered_;
    stage(bytes.substr(0, room), isStatic);
    bytes.remove_prefix(room);
    flush();
  }
  stage(bytes, isStatic);
}

void Response::stage(std::string_view bytes, bool isStatic) {
  if (bytes.empty()) return;
  buffered_ += bytes.size();
  if (isStatic) {
    output_.stageStatic(bytes);
  } else {
    output_.stageCopy(bytes, headRoom());
  }
}

void Response::flush(bool endsBody) {
  if (buffered_ == 0) return;
  // A buffer of a chunked body once its head is out (the page's second
  // and third): one run of copies, queued with its line, without the
  // steps of send() that it cannot need.
  const std::vector<ConnectionOutput::Piece>& staged = output_.staged_;
  if (committed_ && chunking_ && !facts_.Request.Head && staged.size() == 1 &&
      queueWithLine(staged.front())) {
    endChunk(endsBody);
  } else {
    send({}, false, endsBody);
  }
  endStage(false);
}

void Response::dropBuffered() { endStage(true); }

void Response::endStage(bool dropCopies) {
  buffered_ = 0;
  output_.endStage(dropCopies);
}

void Response::send(std::string_view direct, bool isStatic, bool endsBody) {
  const std::vector<ConnectionOutput::Piece>& staged = output_.staged_;
  // A head found the same as the last, left to go before the copies.
  std::string_view keptHead;
  if (!committed_) {
    // A HEAD response has no copies to send: its head goes alone.
    const auto commitStaged = [this](std::string_view sniffed, std::size_t bufferedLength) {
      if (facts_.Request.Head) {
        commit(sniffed, bufferedLength);
        return std::string_view();
      }
      return commitLeavingKeptHead(sniffed, bufferedLength);
    };
    if (!direct.empty()) {
      commit(direct.substr(0, kSniffLength), direct.size());
    } else if (staged.size() == 1 || staged.front().Length >= kSniffLength) {
      // The arena only grows once the type is detected and the last
      // response's copy of these bytes taken, so a view into it stays valid
      // for that long.
      keptHead = commitStaged(output_.view(staged.front()).substr(0, kSniffLength), buffered_);
    } else {
      char gathered[kSniffLength];
      std::size_t length = 0;
      for (const auto& piece : staged) {
        const std::string_view bytes = output_.view(piece);
        const std::size_t take = std::min(bytes.size(), kSniffLength - length);
        std::memcpy(gathered + length, bytes.data(), take);
        length += take;
        if (length == kSniffLength) break;
      }
      keptHead = commitStaged({gathered, length}, buffered_);
    }
  }
  if (facts_.Request.Head) {
    if (endsBody && chunking_) output_.queueLiteral("0\r\n\r\n");
    return;
  }
  if (!direct.empty()) {
    if (chunking_) queueChunkLine(direct.size());
    if (isStatic) {
      output_.queueStatic(direct);
    } else {
      output_.queueCopy(direct);
    }
  } else {
    auto pieces = staged.begin();
    if (!keptHead.empty() && queueAfterHead(*pieces, keptHead)) {
      ++pieces;
    } else {
      if (!keptHead.empty()) output_.queueCopy(keptHead);
      if (chunking_) {
        if (queueWithLine(*pieces)) {
          ++pieces;
        } else {
          queueChunkLine(buffered_);
        }
      }
    }
    for (; pieces != staged.end(); ++pieces) output_.queueStaged(*pieces);
  }
  if (chunking_) endChunk(endsBody);
}

bool Response::queueAfterHead(ConnectionOutput::Piece first, std::string_view head) {
  if (first.Static || first.Offset != output_.copiesFrom_) return false;
  // The line goes in as queueWithLine() writes it, the head before it.
  const std::size_t lineLength =
      chunking_ ? writeShortChunkLineBefore(output_.arena_.data() + first.Offset, buffered_) : 0;
  return output_.queueAfterRoom(first, head, lineLength);
}

std::size_t Response::headRoom() const {
  if (committed_ || facts_.LastAnswer == nullptr || facts_.Request.Head) return 0;
  return facts_.LastAnswer->head().size();
}

bool Response::queueWithLine(ConnectionOutput::Piece first) {
  if (first.Static || first.Offset != output_.copiesFrom_) return false;
  // The line goes into the room left before the copies, which holds the
  // line of any length the buffer can have.
  const std::size_t length = writeShortChunkLineBefore(output_.arena_.data() + first.Offset, buffered_);
  first.Offset -= length;
  first.Length += length;
  output_.queue(first);
  return true;
}

void Response::endChunk(bool endsBody) {
  // The last chunk's line end and the body's end go in one.
  if (endsBody) {
    output_.queueLiteral("\r\n0\r\n\r\n");
  } else {
    output_.queueLiteral("\r\n");
  }
}

void Response::queueChunkLine(std::size_t length) {
  ByteArena& arena = output_.arena();
  const std::size_t from = arena.size();
  char line[kMaxChunkLine];
  arena += std::string_view(line, writeChunkLine(line, length));
  output_.queueArena(from);
}

FramingInput Response::framingInput(std::string_view sniffed, std::size_t bufferedLength) const {
  return FramingInput{
      .Status = status_,
      .Request = facts_.Request,
      .HandlerDone = handlerDone_,
      .BufferedLength = bufferedLength,
      .DeclaredLength = contentLength_,
      .CloseAfter = closeAfter_,
      .HasBodyBytes = !sniffed.empty(),
      .Fields = {},  // the handler's fields, looked at only when there are some
  };
}

// The last response's decision and head hold for the next one framed from
// the same facts and fields.
inline const Framing* Response::lastFraming(std::string_view sniffed, std::size_t bufferedLength) const {
  if (facts_.LastAnswer == nullptr) return nullptr;
  return facts_.LastAnswer->find(responseKey(framingInput(sniffed, bufferedLength)), snapshot_,
                                 facts_.Date, sniffed);
}

void Response::adoptFraming(const Framing& kept) {
  committed_ = true;
  contentLength_ = kept.ContentLength;
  closeAfter_ = kept.CloseAfter;
  chunking_ = kept.Chunked;
}

void Response::commit(std::string_view sniffed, std::size_t bufferedLength) {
  if (const std::string_view kept = commitLeavingKeptHead(sniffed, bufferedLength); !kept.empty()) {
    output_.queueCopy(kept);
  }
}

std::string_view Response::commitLeavingKeptHead(std::string_view sniffed, std::size_t bufferedLength) {
  if (const Framing* kept = lastFraming(sniffed, bufferedLength)) {
    adoptFraming(*kept);
    return facts_.LastAnswer->head();
  }
  committed_ = true;
  decideAndWriteHead(sniffed, bufferedLength);
  return {};
}

bool Response::finishLikeLast() {
  const std::vector<ConnectionOutput::Piece>& staged = output_.staged_;
  if (staged.size() > 1) return false;
  const std::string_view body = staged.empty() ? std::string_view() : output_.view(staged.front());
  const Framing* kept = lastFraming(body.substr(0, kSniffLength), buffered_);
  // A whole body is never chunked; should one be, send() frames it.
  if (kept == nullptr || kept->Chunked) return false;
  adoptFraming(*kept);
  if (facts_.Request.Head || staged.empty()) {
    output_.queueCopy(facts_.LastAnswer->head());
  } else if (const ConnectionOutput::Piece& piece = staged.front();
             piece.Static && piece.Length < ConnectionOutput::kCopyBelow) {
    // A few bytes of the process's own, which queueStatic() would copy
    // after the head: head and body go in one copy, as the last response's.
    const std::string_view bytes(piece.Static, piece.Length);
    std::string_view whole = facts_.LastAnswer->whole(bytes);
    if (whole.empty()) whole = facts_.LastAnswer->keepWhole(bytes);
    output_.queueCopy(whole);
  } else {
    // The head may move the arena: the staged piece is queued by its offset.
    output_.queueCopy(facts_.LastAnswer->head());
    output_.queueStaged(piece);
  }
  endStage(false);
  return true;
}

void Response::decideAndWriteHead(std::string_view sniffed, std::size_t bufferedLength) {
  HeaderMap& fields = snapshot_;
  const bool bare = fields.empty();
  FramingInput input = framingInput(sniffed, bufferedLength);
  if (!bare) input.Fields = framingFields(fields);
  const Framing framing = decideFraming(input);
  contentLength_ = framing.ContentLength;
  closeAfter_ = framing.CloseAfter;
  chunking_ = framing.Chunked;
  if (framing.LengthBesideCoding) {
    log("http: WriteHeader called with both Transfer-Encoding of " +
        text::quote(fields.get(field::kTransferEncoding)) + " and a Content-Length of " +
        std::to_string(contentLength_));
  }
  // Framing asks to drop what may not be there; a response it dropped a
  // field from or logged is not kept, so that the next one does the same.
  const std::size_t given = fields.fields().size();
  if (framing.DropContentType) fields.del(field::kContentType);
  if (framing.DropContentLength) fields.del(field::kContentLength);
  if (framing.DropTransferEncoding) fields.del(field::kTransferEncoding);
  if (framing.DropConnection) fields.del(field::kConnection);
  const Detection detected = framing.DetectType ? detectContent(sniffed) : Detection{};
  const std::string_view contentType = detected.Type;
  LastResponse* const keep =
      !framing.LengthBesideCoding && fields.fields().size() == given ? facts_.LastAnswer : nullptr;
  if (keep) {
    keep->keepInput(responseKey(input), fields, facts_.Date, sniffed, detected.DecidingStart, framing);
  }
  ByteArena& arena = output_.arena();
  const std::size_t from = arena.size();
  appendHead(arena, status_, fields, framing, contentType, facts_.Date);
  if (keep) keep->keepHead(arena.view().substr(from));
  output_.queueArena(from);
}

void Response::requestBodyTooLarge() {
  // Before the header is composed it can still say so.
  if (committed_) {
    closeAfter_ = true;
  } else {
    facts_.Request.BodyTooLarge = true;
  }
}

void Response::closeAfterReply() { closeAfter_ = true; }

void Response::finish() {
  handlerDone_ = true;
  if (!wroteHeader_) writeImpliedHeader();
  if (!committed_ && finishLikeLast()) return;
  if (buffered_ > 0) {
    flush(true);
    return;
  }
  if (!committed_) commit({}, 0);
  if (chunking_) output_.queueLiteral("0\r\n\r\n");
}

bool Response::closeAfter() const {
  if (closeAfter_) return true;
  // Fewer bytes than declared: the client would read the next response as
  // the rest of this body.
  // The common case, a body as long as declared, decides first.
  return contentLength_ != written_ && contentLength_ != -1 && !facts_.Request.Head &&
         bodyAllowedForStatus(status_);
}

void Response::log(std::string_view message) const {
  if (facts_.Log) facts_.Log->print(message);
}

}  // namespace tallycard::http
