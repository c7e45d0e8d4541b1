/*
 * Turns TTML segments into caption packets. ReadPacket converts the window's current segment as a
 * whole, hands out its records one per call and moves on when they run out. Seek moves the window
 * and sets a time before which records are dropped.
 */
#include "dash/stream/text_demuxer.h"

#include "captions/text/ttml.h"
#include "core/copy_values.h"

namespace drevo::dash {
namespace {

/// Video and audio wait meanwhile.
constexpr Ticks kDownloadLimit = 4s;

}  // namespace

int TextDemuxer::ReadPacket(AVPacket& packet) {
  // Dropping the records after a move makes the next round convert the new segment.
  for (;; records_.reset()) {
    int result = records_ ? 0 : ConvertCurrent();
    if (result == 0) result = ReadRecord(packet);
    if (result != AVERROR_EOF) return result;
    if (result = window_.MoveOn(); result < 0) return result;
  }
}

int TextDemuxer::Seek(Time time, int) {
  const std::optional<uint32_t> index = window_.Plan().FindSegment(time);
  if (!index || !window_.MoveTo(*index)) return kErrCannotSeek;
  records_.reset();
  skipBefore_ = time;
  return 0;
}

int TextDemuxer::ConvertCurrent() {
  std::vector<uint8_t> document;
  if (const int result = window_.Current().ReadAll(kDownloadLimit, document); result < 0) return result;
  items_.clear();
  MCaption608Writer writer(items_);
  // A document that does not convert counts as empty and is passed over, whereas a failed download
  // is returned.
  if (Failed(ConvertTtmlToCaptions(document, writer))) items_.clear();
  records_.emplace(items_);
  return 0;
}

int TextDemuxer::ReadRecord(AVPacket& packet) {
  while (!records_->AtEnd()) {
    const Time time = records_->I64();
    const std::span<const uint8_t> pairs = records_->Bytes(records_->U32());
    if (time < skipBefore_) continue;
    // The filter ends with the first record that is late enough. After a seek to 500, records at
    // 300, 500 and 450 give the last two.
    skipBefore_ = 0;
    if (!records_->Ok() || av_new_packet(&packet, static_cast<int>(pairs.size())) < 0) return AVERROR_INVALIDDATA;
    CopyValues(pairs, packet.data);
    packet.pts = packet.dts = time;
    return 0;
  }
  return AVERROR_EOF;
}

}  // namespace drevo::dash
