// Reads a stream of TTML documents as packets of CEA-608 byte pairs, timed in 100 ns.
#pragma once

#include <optional>
#include <vector>

#include "core/byte_reader.h"
#include "dash/download/segment_window.h"
#include "dash/stream/segment_demuxer.h"

namespace drevo::dash {

/// A segment that has no subtitle, or is no TTML, gives no packet.
class TextDemuxer final : public SegmentDemuxer {
 public:
  explicit TextDemuxer(SegmentWindow& window) : window_(window) {}

  int ReadPacket(AVPacket& packet) override;
  /// Goes to the first record at or after `time`.
  int Seek(Time time, int flags) override;

 private:
  int ConvertCurrent();
  int ReadRecord(AVPacket& packet);

  SegmentWindow& window_;
  /// The timed items that the current segment converts to, and once it has been converted, the place in them.
  std::vector<uint8_t> items_;
  std::optional<LittleEndianReader> records_;
  Time skipBefore_ = 0;
};

}  // namespace drevo::dash
