/*
 * Decides whether a response can take over the framing and head of the one before it.
 * responseKey() folds the request's and the response's facts into a small comparable value.
 * keepInput() stores that key with copies of the other inputs, and both lookups test those copies
 * through sameInput() before they look at the body's bytes. Storing takes two steps, keepInput()
 * and then keepHead(); a lookup between them returns null.
 */
#include "http/last_response.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tallycard::http {

ResponseKey responseKey(const FramingInput& in) {
  const RequestFacts& request = in.Request;
  const bool flags[] = {
      request.Head, request.Http11, request.WantsClose, request.Wants10KeepAlive,
      request.UnreadContinueBody, request.BodyTooLarge, in.HandlerDone, in.CloseAfter,
      in.HasBodyBytes,
  };
  std::uint16_t bits = 0;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    // Flag i goes to bit i: HandlerDone, at index 6, adds 64, and the last flag lands on bit 8,
    // within the sixteen.
    bits = static_cast<std::uint16_t>(bits | flags[i] << i);
  }
  return {in.Status, bits, in.BufferedLength, in.DeclaredLength};
}

const Framing* LastResponse::find(const ResponseKey& key, const HeaderMap& fields,
                                  std::string_view date, std::string_view sniffed) const {
  if (!sameInput(key, fields, date)) return nullptr;
  // Of the body, the start that decided its type where one did: a page's
  // first bytes, not all 512. Cut to that start, a body shorter than it
  // differs in length.
  if (framing_.DetectType && !text::sameBytes(sniffed.substr(0, decidedCut_), {sniffed_, decided_})) {
    return nullptr;
  }
  return &framing_;
}

const Framing* LastResponse::findComparingAll(const ResponseKey& key, const HeaderMap& fields,
                                              std::string_view date, std::string_view sniffed) const {
  if (!sameInput(key, fields, date)) return nullptr;
  if (framing_.DetectType && !text::sameBytes(sniffed, {sniffed_, sniffedSize_})) return nullptr;
  return &framing_;
}

void LastResponse::keepInput(const ResponseKey& key, const HeaderMap& fields,
                             std::string_view date, std::string_view sniffed,
                             std::size_t decidingStart, const Framing& framing) {
  head_.clear();
  wholeBody_ = nullptr;
  key_ = key;
  fields_ = fields.fields();
  date_ = date;
  sniffedSize_ = framing.DetectType ? std::min(sniffed.size(), sizeof sniffed_) : 0;
  if (sniffedSize_ > 0) std::memcpy(sniffed_, sniffed.data(), sniffedSize_);
  // A deciding start of 0 or past the kept bytes falls back to comparing everything, uncut: 20
  // kept bytes then never match 30 sniffed ones.
  const bool byStart = decidingStart > 0 && decidingStart <= sniffedSize_;
  decided_ = byStart ? decidingStart : sniffedSize_;
  decidedCut_ = byStart ? decidingStart : std::string_view::npos;
  framing_ = framing;
}

}  // namespace tallycard::http
