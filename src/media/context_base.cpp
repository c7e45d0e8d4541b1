/*
 * Maps a context's kind to its display text, and reads and writes its URL under one lock.
 */
#include "media/context_base.h"

#include <algorithm>

namespace drevo {

std::u16string ContextKindName(uint32_t kind) {
  constexpr std::u16string_view kContextKindNames[] = {u"Empty", u"FFM",       u"MXF",  u"IMG-SEQ",
                                                       u"PWR",   u"PWR-Close", u"DASH", u"MPEG-TS"};
  // A low byte past the table takes the last name instead of reading beyond it; 0x106 gives
  // "DASH(Live)".
  std::u16string name(kContextKindNames[std::min<size_t>(kind & kContextKindMask, std::size(kContextKindNames) - 1)]);
  if (kind & kContextLive) name += u"(Live)";
  return name;
}

std::u16string MContextBase::GetUrl() const {
  const std::scoped_lock lock(urlLock_);
  return url_;
}

void MContextBase::SetUrl(std::u16string_view url) {
  const std::scoped_lock lock(urlLock_);
  url_ = url;
}

}  // namespace drevo
