#pragma once
// The last response a worker framed and headed, kept so that the next one
// like it reuses its framing and head.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/framing.h"
#include "http/header_map.h"
#include "http/sniff.h"
#include "text/same_bytes.h"

namespace tallycard::http {

// What a response is framed and headed from, the handler's fields, the
// Date text and the body's start aside: with those, its framing and its
// head are a function of these alone.
struct ResponseKey {
  int Status = 0;
  std::uint16_t Flags = 0;  // the request's and the response's facts, a bit each
  std::size_t BufferedLength = 0;
  std::int64_t DeclaredLength = -1;
  bool operator==(const ResponseKey&) const = default;
};

ResponseKey responseKey(const FramingInput& in);

// The last response that a worker framed and headed, as every /hello or
// every answer of one stylesheet within a second is: its framing and head
// are reused, not decided and composed again. The handler's fields are
// compared by their bytes, a few short strings. The Date text and the body
// are views whose bytes change under them (the Date is rewritten in place
// each second), so they are kept as copies and compared by their bytes;
// the body only where its type was detected from it, and of the body only
// the start that decided its type where one did (a page's markup). A
// response whose framing dropped a field of the handler's or logged is
// never kept: the next one must do the same.
class LastResponse {
 public:
  // The framing and head of the last response, when `key`, the handler's
  // `fields` and the bytes it was composed from are the same: of the
  // sniffed body, those that decided its type.
  const Framing* find(const ResponseKey& key, const HeaderMap& fields, std::string_view date,
                      std::string_view sniffed) const;
  // find() comparing every sniffed byte: the general twin the fuzz target
  // holds find() to.
  const Framing* findComparingAll(const ResponseKey& key, const HeaderMap& fields,
                                  std::string_view date, std::string_view sniffed) const;
  std::string_view head() const { return head_; }
  // The head and the body of the last response, when `body`, bytes that live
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
  // Keeps the response just found, with `body`, for whole(), and gives it.
  std::string_view keepWhole(std::string_view body) {
    whole_.assign(head_);
    whole_ += body;
    wholeBody_ = body.data();
    return whole_;
  }
  // Keeps what a response is composed from, before its head is written:
  // `sniffed` may lie in the arena the head then grows, and moves with it.
  // Until keepHead() nothing is found.
  // `decidingStart` is what detection said decided the type (Detection).
  void keepInput(const ResponseKey& key, const HeaderMap& fields, std::string_view date,
                 std::string_view sniffed, std::size_t decidingStart, const Framing& framing);
  void keepHead(std::string_view head) { head_ = head; }

 private:
  // All but the body are the same.
  bool sameInput(const ResponseKey& key, const HeaderMap& fields, std::string_view date) const {
    return !head_.empty() && key == key_ && text::sameBytes(date, date_) && fields.fields() == fields_;
  }

  ResponseKey key_;
  // The handler's fields; assigned over, so that their strings' room is
  // reused from one response to the next.
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string date_;
  char sniffed_[kSniffLength];
  std::size_t sniffedSize_ = 0;
  // What find() compares: the first decided_ bytes of sniffed_, with the
  // sniffed body cut to decidedCut_ (all of it where all of it decided).
  std::size_t decided_ = 0;
  std::size_t decidedCut_ = std::string_view::npos;
  Framing framing_;
  std::string head_;  // empty until a response is kept
  std::string whole_;
  const char* wholeBody_ = nullptr;  // where whole_'s body lies; none when null
};

}  // namespace tallycard::http
