#include "http/response.h"

#include "http/abort.h"
#include "http/content_length.h"
#include "http/framing.h"
#include "http/sniff.h"
#include "http/status.h"
#include "log/logger.h"
#include "reuse/thread_spare.h"
#include "text/ascii.h"
#include "text/quote.h"
#include "text/same_bytes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace tallycard::http {

namespace {

// Byte classes for header names: RFC 9110 token characters, with the
// letters told apart by case.
enum : std::uint8_t {
  kNotToken = 0,
  kTokenOther = 1,
  kLowerLetter = 2,
  kUpperLetter = 3,
};

constexpr std::array<std::uint8_t, 256> kNameClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (text::isLower(ch)) {
      classes[c] = kLowerLetter;
    } else if (text::isUpper(ch)) {
      classes[c] = kUpperLetter;
    } else if (text::isTokenChar(ch)) {
      classes[c] = kTokenOther;
    }
  }
  return classes;
}();

// Whether canonicalizing leaves `name` as it is: it already is canonical,
// or it is no token and so is kept. One pass, by table: every header
// lookup asks.
bool isCanonical(std::string_view name) {
  bool canonical = true;
  bool upper = true;  // the next letter should be upper case
  for (unsigned char c : name) {
    const std::uint8_t kind = kNameClasses[c];
    if (kind == kNotToken) return true;
    if (kind == (upper ? kLowerLetter : kUpperLetter)) canonical = false;
    upper = c == '-';
  }
  return canonical;
}

void canonicalizeInPlace(char* name, std::size_t length) {
  bool upper = true;
  for (std::size_t i = 0; i < length; ++i) {
    char& c = name[i];
    c = upper ? text::toUpper(c) : text::toLower(c);
    upper = c == '-';
  }
}

// The canonical key of a name being looked up, without allocating for the
// names that are already canonical or short.
class LookupKey {
 public:
  explicit LookupKey(std::string_view name) {
    if (isCanonical(name)) {
      view_ = name;
    } else if (name.size() <= sizeof inline_) {
      std::memcpy(inline_, name.data(), name.size());
      canonicalizeInPlace(inline_, name.size());
      view_ = {inline_, name.size()};
    } else {
      heap_ = canonicalHeaderKey(name);
      view_ = heap_;
    }
  }
  LookupKey(const LookupKey&) = delete;
  LookupKey& operator=(const LookupKey&) = delete;
  std::string_view view() const { return view_; }

 private:
  char inline_[64];
  std::string heap_;
  std::string_view view_;
};

// What an answer with no field of the handler's is framed and headed
// from, the Date text and the body's start aside: its framing and its head
// are a function of these alone.
struct BareAnswerKey {
  int Status = 0;
  std::uint16_t Flags = 0;  // the request's and the answer's facts, a bit each
  std::size_t BufferedLength = 0;
  std::int64_t DeclaredLength = -1;
  bool operator==(const BareAnswerKey&) const = default;
};

BareAnswerKey bareAnswerKey(const FramingInput& in) {
  const bool flags[] = {
      in.Head, in.Http11, in.WantsClose, in.Wants10KeepAlive, in.UnreadContinueBody,
      in.BodyTooLarge, in.HandlerDone, in.CloseAfter, in.HasBodyBytes,
  };
  std::uint16_t bits = 0;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    bits = static_cast<std::uint16_t>(bits | flags[i] << i);
  }
  return {in.Status, bits, in.BufferedLength, in.DeclaredLength};
}

// The last answer with no field of the handler's that a thread framed and
// headed, as every /hello within a second is: its framing and head are
// reused, not decided and composed again. The Date text and the body are
// views whose bytes change under them (the Date is rewritten in place each
// second), so they are kept as copies and compared by their bytes; the
// body only where its type was detected from it.
class LastBareAnswer {
 public:
  // The framing and head of the last answer, when `key` and the bytes it
  // was composed from are the same.
  const Framing* find(const BareAnswerKey& key, std::string_view date,
                      std::string_view sniffed) const {
    if (head_.empty() || !(key == key_) || !text::sameBytes(date, date_)) return nullptr;
    if (framing_.DetectType && !text::sameBytes(sniffed, {sniffed_, sniffedSize_})) return nullptr;
    return &framing_;
  }
  std::string_view head() const { return head_; }
  // The head and the body of the last answer, when `body`, bytes that live
  // as long as the process, is where its body lay. Asked only once find()
  // has matched, which compared the body's start (all of so short a body)
  // with the kept one. Empty for any other body, or until keepWhole().
  std::string_view whole(std::string_view body) const {
    if (wholeBody_ == nullptr || body.data() != wholeBody_ ||
        body.size() != whole_.size() - head_.size()) {
      return {};
    }
    return whole_;
  }
  // Keeps the answer just found, with `body`, for whole(), and gives it.
  std::string_view keepWhole(std::string_view body) {
    whole_.assign(head_);
    whole_ += body;
    wholeBody_ = body.data();
    return whole_;
  }
  // Keeps what an answer is composed from, before its head is written:
  // `sniffed` may lie in the arena the head then grows, and moves with it.
  // Until keepHead() nothing is found.
  void keepInput(const BareAnswerKey& key, std::string_view date, std::string_view sniffed,
                 const Framing& framing) {
    head_.clear();
    wholeBody_ = nullptr;
    key_ = key;
    date_ = date;
    sniffedSize_ = framing.DetectType ? std::min(sniffed.size(), sizeof sniffed_) : 0;
    if (sniffedSize_ > 0) std::memcpy(sniffed_, sniffed.data(), sniffedSize_);
    framing_ = framing;
  }
  void keepHead(std::string_view head) { head_ = head; }

 private:
  BareAnswerKey key_;
  std::string date_;
  char sniffed_[kSniffLength];
  std::size_t sniffedSize_ = 0;
  Framing framing_;
  std::string head_;  // empty until an answer is kept
  std::string whole_;
  const char* wholeBody_ = nullptr;  // where whole_'s body lies; none when null
};

// The length a handler declared: the Content-Length grammar, after an
// optional "+".
std::int64_t parseDeclaredLength(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  return parseContentLength(value);
}

void appendNumber(ByteArena& out, std::uint64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

// A chunk-size line: the length in hex, then CRLF.
constexpr std::size_t kMaxChunkLine = 2 * sizeof(std::size_t) + 2;

std::size_t writeChunkLine(char* out, std::size_t length) {
  char* end = std::to_chars(out, out + kMaxChunkLine - 2, length, 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  return static_cast<std::size_t>(end - out);
}

constexpr std::size_t hexDigits(std::size_t value) { return value < 16 ? 1 : 1 + hexDigits(value / 16); }

// The line of a chunk that is at most the response buffer.
constexpr std::size_t kChunkLineRoom = hexDigits(kResponseBufferSize) + 2;

void appendStatusLine(ByteArena& out, int status) {
  // The line nearly every answer has, in one piece.
  if (status == 200) {
    out += "HTTP/1.1 200 OK\r\n";
    return;
  }
  out += "HTTP/1.1 ";
  const std::string_view text = statusText(status);
  appendNumber(out, static_cast<std::uint64_t>(status));
  if (!text.empty()) {
    out += ' ';
    out += text;
  } else {
    out += " status code ";
    appendNumber(out, static_cast<std::uint64_t>(status));
  }
  out += "\r\n";
}

// A value as it may go on the wire: line breaks become blanks (a value can
// never start a header of its own), blanks around it are dropped.
void appendHeaderValue(ByteArena& out, std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  const std::size_t from = out.size();
  out += value;
  char* bytes = out.data();
  for (std::size_t i = from; i < out.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') bytes[i] = ' ';
  }
}

void appendFields(ByteArena& out, const HeaderMap& header, bool skipFraming) {
  for (const auto& [key, value] : header.fields()) {
    // Names that are no token cannot be written; there is nobody to tell.
    if (!text::isToken(key)) continue;
    if (skipFraming && (key == "Content-Length" || key == "Transfer-Encoding")) continue;
    out += key;
    out += ": ";
    appendHeaderValue(out, value);
    out += "\r\n";
  }
}

// The fields the server adds to a head, laid out in room taken once:
// appended one by one, each of a dozen small pieces would check and grow
// the arena on its own.
class ServerFields {
 public:
  void add(std::string_view name, std::string_view value) {
    fields_[count_++] = {name, value};
    size_ += name.size() + value.size() + 4;  // ": " and the line end
  }
  // Appends the fields and the empty line that ends the head.
  void appendTo(ByteArena& out) const {
    char* at = out.extend(size_ + 2);
    for (std::size_t i = 0; i < count_; ++i) {
      at = put(at, fields_[i].first);
      at = put(at, ": ");
      at = put(at, fields_[i].second);
      at = put(at, "\r\n");
    }
    put(at, "\r\n");
  }

 private:
  static char* put(char* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
  }

  // Date, Content-Length, Content-Type, Connection, Transfer-Encoding.
  std::array<std::pair<std::string_view, std::string_view>, 5> fields_;
  std::size_t count_ = 0;
  std::size_t size_ = 0;
};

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

std::string canonicalHeaderKey(std::string_view name) {
  std::string key(name);
  if (!isCanonical(name)) canonicalizeInPlace(key.data(), key.size());
  return key;
}

std::vector<HeaderMap::Field>::iterator HeaderMap::lowerBound(std::string_view key) {
  return std::lower_bound(fields_.begin(), fields_.end(), key,
                          [](const Field& field, std::string_view k) { return field.first < k; });
}

std::vector<HeaderMap::Field>::const_iterator HeaderMap::lowerBound(std::string_view key) const {
  return std::lower_bound(fields_.begin(), fields_.end(), key,
                          [](const Field& field, std::string_view k) { return field.first < k; });
}

namespace {
using SpareFields = reuse::ThreadSpare<std::vector<std::pair<std::string, std::string>>, 4>;
}  // namespace

// An answer carries a handful of fields: room for them at once, from what
// the thread's last answer left, instead of growing one by one in memory
// allocated anew for every answer.
void HeaderMap::makeRoom() {
  fields_ = SpareFields::take();
  if (fields_.capacity() < kTypicalFields) fields_.reserve(kTypicalFields);
}

HeaderMap::~HeaderMap() {
  if (fields_.capacity() == 0 || fields_.capacity() > kKeptFields) return;
  fields_.clear();
  SpareFields::give(std::move(fields_));
}

void HeaderMap::set(std::string_view name, std::string value) {
  const LookupKey key(name);
  auto first = lowerBound(key.view());
  if (first == fields_.end() || first->first != key.view()) {
    if (fields_.capacity() == 0) {
      makeRoom();
      first = lowerBound(key.view());
    }
    fields_.emplace(first, std::string(key.view()), std::move(value));
    return;
  }
  first->second = std::move(value);
  auto last = first + 1;
  while (last != fields_.end() && last->first == key.view()) ++last;
  fields_.erase(first + 1, last);
}

void HeaderMap::add(std::string_view name, std::string value) {
  const LookupKey key(name);
  if (fields_.capacity() == 0) makeRoom();
  auto at = lowerBound(key.view());
  while (at != fields_.end() && at->first == key.view()) ++at;
  fields_.emplace(at, std::string(key.view()), std::move(value));
}

void HeaderMap::del(std::string_view name) {
  if (fields_.empty()) return;  // nothing to canonicalise the name for
  const LookupKey key(name);
  delKey(key.view());
}

std::string_view HeaderMap::get(std::string_view name) const {
  if (fields_.empty()) return {};
  const LookupKey key(name);
  return getKey(key.view());
}

bool HeaderMap::has(std::string_view name) const {
  if (fields_.empty()) return false;
  const LookupKey key(name);
  return hasKey(key.view());
}

void HeaderMap::delKey(std::string_view key) {
  if (fields_.empty()) return;
  auto first = lowerBound(key);
  auto last = first;
  while (last != fields_.end() && last->first == key) ++last;
  fields_.erase(first, last);
}

std::string_view HeaderMap::getKey(std::string_view key) const {
  if (fields_.empty()) return {};
  auto at = lowerBound(key);
  if (at == fields_.end() || at->first != key) return {};
  return at->second;
}

bool HeaderMap::hasKey(std::string_view key) const {
  if (fields_.empty()) return false;
  auto at = lowerBound(key);
  return at != fields_.end() && at->first == key;
}

void ResponseOutput::queue(Piece piece) {
  if (piece.Length == 0) return;
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    // Neighbours in memory go out as one piece: fewer buffers to gather.
    const bool bothArena = !last.Static && !piece.Static && last.Offset + last.Length == piece.Offset;
    const bool bothStatic = last.Static && piece.Static && last.Static + last.Length == piece.Static;
    if (bothArena || bothStatic) {
      last.Length += piece.Length;
      return;
    }
  }
  pieces_.push_back(piece);
}

void ResponseOutput::queueCopy(std::string_view bytes) {
  const std::size_t from = arena_.size();
  arena_ += bytes;
  queueArena(from);
}

void ResponseOutput::queueStatic(std::string_view bytes) {
  // A few bytes after composed ones (a chunk's line end, the last chunk, a
  // short body) are copied on instead: one buffer fewer to gather, and an
  // answer of small pieces leaves in one.
  if (bytes.size() < kCopyBelow && !pieces_.empty()) {
    const Piece& last = pieces_.back();
    if (!last.Static && last.Offset + last.Length == arena_.size()) {
      queueCopy(bytes);
      return;
    }
  }
  queue(Piece{bytes.data(), 0, bytes.size()});
}

void ResponseOutput::queueStaged(const Piece& piece) {
  if (piece.Static) {
    queueStatic({piece.Static, piece.Length});
  } else {
    queue(piece);
  }
}

void ResponseOutput::queueArena(std::size_t from) {
  queue(Piece{nullptr, from, arena_.size() - from});
}

std::size_t ResponseOutput::size() const {
  std::size_t total = 0;
  for (const Piece& piece : pieces_) total += piece.Length;
  return total;
}

std::string ResponseOutput::flatten() const {
  std::string out;
  visit([&out](std::string_view bytes) { out += bytes; });
  return out;
}

void ResponseOutput::clear() {
  pieces_.clear();
  if (stageFrom_ == kNoStage) {
    arena_.clear();
    return;
  }
  // An answer waiting for its request's body or its source's next batch
  // keeps its buffer: the copies move to the front.
  arena_.dropFront(stageFrom_);
  for (Piece& piece : staged_) {
    if (!piece.Static) piece.Offset -= stageFrom_;
  }
  stageFrom_ = 0;
}

void ResponseOutput::beginCopies() {
  if (stageFrom_ != kNoStage) return;
  stageFrom_ = arena_.size();
  // Room for the chunk-size line, so that a chunk goes out as one piece.
  if (staged_.empty()) arena_.extend(kChunkLineRoom);
}

void ResponseOutput::stageCopy(std::string_view bytes) {
  beginCopies();
  // Nothing else is composed in the arena while the buffer fills, so a
  // copy staged last ends where the arena does.
  if (!staged_.empty() && !staged_.back().Static) {
    staged_.back().Length += bytes.size();
  } else {
    staged_.push_back({nullptr, arena_.size(), bytes.size()});
  }
  arena_ += bytes;
}

std::span<char> ResponseOutput::openRoom(std::size_t length) {
  beginCopies();
  roomFrom_ = arena_.size();
  return {arena_.extend(length), length};
}

void ResponseOutput::stageRoom(std::size_t used) {
  arena_.truncate(roomFrom_ + used);
  if (used == 0) {
    // With no copies yet, the room opened the stage: it begins with the
    // next copy instead, wherever that lies.
    if (std::none_of(staged_.begin(), staged_.end(), [](const Piece& piece) { return !piece.Static; })) {
      arena_.truncate(stageFrom_);
      stageFrom_ = kNoStage;
    }
    return;
  }
  if (!staged_.empty() && !staged_.back().Static) {
    staged_.back().Length += used;
  } else {
    staged_.push_back({nullptr, roomFrom_, used});
  }
}

void ResponseOutput::stageStatic(std::string_view bytes) {
  staged_.push_back({bytes.data(), 0, bytes.size()});
}

void ResponseOutput::endStage(bool dropCopies) {
  if (dropCopies && stageFrom_ != kNoStage) arena_.truncate(stageFrom_);
  staged_.clear();
  stageFrom_ = kNoStage;
}

void ResponseOutput::trim() {
  // A large answer once must not pin its memory for the thread's lifetime.
  constexpr std::size_t kKeepBytes = 64 * 1024;
  if (arena_.capacity() > kKeepBytes && arena_.empty()) arena_.release();
  if (pieces_.capacity() > 1024 && pieces_.empty()) std::vector<Piece>().swap(pieces_);
  if (staged_.capacity() > 1024 && staged_.empty()) std::vector<Piece>().swap(staged_);
}

Response::Response(ResponseOutput& output, const ResponseFacts& facts)
    : output_(output), facts_(facts) {
  output_.endStage(false);
}

HeaderMap& Response::header() {
  // After writeHeader the handler still reads what it set, but what it
  // changes no longer counts.
  if (wroteHeader_ && !readBack_) {
    header_ = snapshot_;
    readBack_ = true;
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
  // Before its header is fixed the answer has no snapshot: a handler that
  // set no field leaves both empty.
  if (!header_.empty()) std::swap(header_, snapshot_);
  if (const std::string_view declared = snapshot_.getKey("Content-Length"); !declared.empty()) {
    contentLength_ = parseDeclaredLength(declared);
    if (contentLength_ < 0) {
      log("http: invalid Content-Length of " + text::quote(declared));
      snapshot_.delKey("Content-Length");
    }
  }
}

void Response::writeImpliedHeader() {
  // With no field set there is no length to read: nearly every answer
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
  // An HTTP/1.0 client does not expect interim answers.
  if (!facts_.Http11) return;
  ByteArena& arena = output_.arena();
  const std::size_t from = arena.size();
  appendStatusLine(arena, status);
  appendFields(arena, header_, true);
  arena += "\r\n";
  output_.queueArena(from);
}

void Response::write(std::string_view bytes) { writeBody(bytes, false); }

void Response::writeStatic(std::string_view bytes) { writeBody(bytes, true); }

std::span<char> Response::bodyRoom() {
  if (!wroteHeader_) writeImpliedHeader();
  // Where writeBody would not stage the bytes, write() has to see them.
  if (!bodyAllowedForStatus(status_) || (facts_.Head && committed_)) return {};
  std::size_t room = kResponseBufferSize - buffered_;
  if (contentLength_ != -1) {
    if (written_ >= contentLength_) return {};
    room = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(contentLength_ - written_));
  }
  if (room == 0) return {};
  return output_.openRoom(room);
}

void Response::commitBody(std::size_t length) {
  buffered_ += length;
  written_ += static_cast<std::int64_t>(length);
  output_.stageRoom(length);
}

void Response::writeFrom(std::unique_ptr<BodySource> source) {
  if (!wroteHeader_) writeImpliedHeader();
  // HEAD answers and bodiless statuses would drop every byte anyway.
  if (facts_.Head || !bodyAllowedForStatus(status_)) return;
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
  if (facts_.Head && committed_) return;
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
    output_.stageCopy(bytes);
  }
}

void Response::flush() {
  if (buffered_ == 0) return;
  send({}, false);
  endStage(false);
}

void Response::dropBuffered() { endStage(true); }

void Response::endStage(bool dropCopies) {
  buffered_ = 0;
  output_.endStage(dropCopies);
}

void Response::send(std::string_view direct, bool isStatic) {
  const std::vector<ResponseOutput::Piece>& staged = output_.staged_;
  if (!committed_) {
    if (!direct.empty()) {
      commit(direct.substr(0, kSniffLength), direct.size());
    } else if (staged.size() == 1 || staged.front().Length >= kSniffLength) {
      // The arena only grows once the type is detected and the bare
      // answer's copy of these bytes taken, so a view into it stays valid
      // for that long.
      commit(output_.view(staged.front()).substr(0, kSniffLength), buffered_);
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
      commit({gathered, length}, buffered_);
    }
  }
  if (facts_.Head) return;
  if (!direct.empty()) {
    if (chunking_) queueChunkLine(direct.size());
    if (isStatic) {
      output_.queueStatic(direct);
    } else {
      output_.queueCopy(direct);
    }
  } else {
    auto pieces = staged.begin();
    if (chunking_) {
      ResponseOutput::Piece first = *pieces;
      if (!first.Static && first.Offset == output_.stageFrom_ + kChunkLineRoom) {
        // The line goes into the room left before the copies, which holds
        // the line of any length the buffer can have; `line` holds any line.
        char line[kMaxChunkLine];
        const std::size_t length = writeChunkLine(line, buffered_);
        first.Offset -= length;
        first.Length += length;
        std::memcpy(output_.arena_.data() + first.Offset, line, length);
        output_.queue(first);
        ++pieces;
      } else {
        queueChunkLine(buffered_);
      }
    }
    for (; pieces != staged.end(); ++pieces) output_.queueStaged(*pieces);
  }
  if (chunking_) output_.queueStatic("\r\n");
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
      .Head = facts_.Head,
      .Http11 = facts_.Http11,
      .WantsClose = facts_.WantsClose,
      .Wants10KeepAlive = facts_.Wants10KeepAlive,
      .UnreadContinueBody = facts_.UnreadContinueBody,
      .BodyTooLarge = facts_.BodyTooLarge,
      .HandlerDone = handlerDone_,
      .BufferedLength = bufferedLength,
      .DeclaredLength = contentLength_,
      .CloseAfter = closeAfter_,
      .HasBodyBytes = !sniffed.empty(),
      .Fields = {},  // the handler's fields, looked at only when there are some
  };
}

namespace {
// With no field of the handler's there is nothing for framing to drop or
// log: the last such answer's decision and head hold for the next like it.
thread_local LastBareAnswer lastBare;
}  // namespace

const Framing* Response::lastBareFraming(std::string_view sniffed, std::size_t bufferedLength) const {
  if (!snapshot_.empty()) return nullptr;
  return lastBare.find(bareAnswerKey(framingInput(sniffed, bufferedLength)), facts_.Date, sniffed);
}

void Response::adoptFraming(const Framing& kept) {
  committed_ = true;
  contentLength_ = kept.ContentLength;
  closeAfter_ = kept.CloseAfter;
  chunking_ = kept.Chunked;
}

void Response::commit(std::string_view sniffed, std::size_t bufferedLength) {
  if (const Framing* kept = lastBareFraming(sniffed, bufferedLength)) {
    adoptFraming(*kept);
    output_.queueCopy(lastBare.head());
    return;
  }
  committed_ = true;
  decideAndWriteHead(sniffed, bufferedLength);
}

bool Response::finishLikeLastBare() {
  const std::vector<ResponseOutput::Piece>& staged = output_.staged_;
  if (staged.size() > 1) return false;
  const std::string_view body = staged.empty() ? std::string_view() : output_.view(staged.front());
  const Framing* kept = lastBareFraming(body.substr(0, kSniffLength), buffered_);
  // A whole body is never chunked; should one be, send() frames it.
  if (kept == nullptr || kept->Chunked) return false;
  adoptFraming(*kept);
  if (facts_.Head || staged.empty()) {
    output_.queueCopy(lastBare.head());
  } else if (const ResponseOutput::Piece& piece = staged.front();
             piece.Static && piece.Length < ResponseOutput::kCopyBelow) {
    // A few bytes of the process's own, which queueStatic() would copy
    // after the head: head and body go in one copy, as the last answer's.
    const std::string_view bytes(piece.Static, piece.Length);
    std::string_view whole = lastBare.whole(bytes);
    if (whole.empty()) whole = lastBare.keepWhole(bytes);
    output_.queueCopy(whole);
  } else {
    // The head may move the arena: the staged piece is queued by its offset.
    output_.queueCopy(lastBare.head());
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
        text::quote(fields.getKey("Transfer-Encoding")) + " and a Content-Length of " +
        std::to_string(contentLength_));
  }
  if (framing.DropContentType) fields.delKey("Content-Type");
  if (framing.DropContentLength) fields.delKey("Content-Length");
  if (framing.DropTransferEncoding) fields.delKey("Transfer-Encoding");
  if (framing.DropConnection) fields.delKey("Connection");
  // Most answers that need a type detected are the same bytes each time.
  thread_local ContentTypeMemo memo;
  const std::string_view contentType =
      framing.DetectType ? memo.detect(sniffed) : std::string_view();
  if (bare) lastBare.keepInput(bareAnswerKey(input), facts_.Date, sniffed, framing);
  ByteArena& arena = output_.arena();
  const std::size_t from = arena.size();
  writeHead(fields, framing, contentType);
  if (bare) lastBare.keepHead(arena.view().substr(from));
  output_.queueArena(from);
}

void Response::writeHead(const HeaderMap& fields, const Framing& framing, std::string_view contentType) {
  ByteArena& arena = output_.arena();
  appendStatusLine(arena, status_);
  appendFields(arena, fields, false);
  ServerFields added;
  if (framing.AddDate) added.add("Date", facts_.Date);
  char digits[24];
  if (framing.AddLength) {
    const auto end = std::to_chars(digits, digits + sizeof digits,
                                   static_cast<std::uint64_t>(framing.ContentLength)).ptr;
    added.add("Content-Length", {digits, static_cast<std::size_t>(end - digits)});
  }
  if (!contentType.empty()) added.add("Content-Type", contentType);
  if (!framing.Connection.empty()) added.add("Connection", framing.Connection);
  if (framing.Chunked) added.add("Transfer-Encoding", "chunked");
  added.appendTo(arena);
}

void Response::requestBodyTooLarge() {
  // Before the header is composed it can still say so.
  if (committed_) {
    closeAfter_ = true;
  } else {
    facts_.BodyTooLarge = true;
  }
}

void Response::closeAfterReply() { closeAfter_ = true; }

void Response::finish() {
  handlerDone_ = true;
  if (!wroteHeader_) writeImpliedHeader();
  if (!committed_ && finishLikeLastBare()) return;
  flush();
  if (!committed_) commit({}, 0);
  if (chunking_) output_.queueStatic("0\r\n\r\n");
}

bool Response::closeAfter() const {
  if (closeAfter_) return true;
  // Fewer bytes than declared: the client would read the next answer as
  // the rest of this body.
  // The common case, a body as long as declared, decides first.
  return contentLength_ != written_ && contentLength_ != -1 && !facts_.Head &&
         bodyAllowedForStatus(status_);
}

void Response::log(std::string_view message) const {
  if (facts_.Log) facts_.Log->print(message);
}

}  // namespace tallycard::http
