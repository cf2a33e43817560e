#include "http/last_response.h"

#include "text/same_bytes.h"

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
    bits = static_cast<std::uint16_t>(bits | flags[i] << i);
  }
  return {in.Status, bits, in.BufferedLength, in.DeclaredLength};
}

const Framing* LastResponse::find(const ResponseKey& key, const HeaderMap& fields,
                                  std::string_view date, std::string_view sniffed) const {
  if (head_.empty() || !(key == key_) || !text::sameBytes(date, date_)) return nullptr;
  if (fields.fields() != fields_) return nullptr;
  if (framing_.DetectType && !text::sameBytes(sniffed, {sniffed_, sniffedSize_})) return nullptr;
  return &framing_;
}

void LastResponse::keepInput(const ResponseKey& key, const HeaderMap& fields,
                             std::string_view date, std::string_view sniffed,
                             const Framing& framing) {
  head_.clear();
  wholeBody_ = nullptr;
  key_ = key;
  fields_ = fields.fields();
  date_ = date;
  sniffedSize_ = framing.DetectType ? std::min(sniffed.size(), sizeof sniffed_) : 0;
  if (sniffedSize_ > 0) std::memcpy(sniffed_, sniffed.data(), sniffedSize_);
  framing_ = framing;
}

}  // namespace tallycard::http
