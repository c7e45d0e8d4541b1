// One demuxed packet, with the description of its stream and its place in the read order.
#pragma once

#include <span>

#include "core/auto_obj_base.h"
#include "drevo/com_ptr.h"
#include "media/ffmpeg/owners.h"
#include "media/ffmpeg/stream_format.h"

namespace drevo {

class AVFormatContextFFM;

/// Filled by its source, stamped by the splitter and only read after that. Takes no lock.
class MPacket final : public AutoObjBase {
 public:
  enum class Stamp { kPresentation, kDecoding, kBoth };

  /// With `payloadBytes` of payload to fill in; an empty packet drains a decoder. Throws std::bad_alloc, as does
  /// `Clone`, whose result has a payload of its own.
  static ComPtr<MPacket> Create(int payloadBytes = 0);
  ComPtr<MPacket> Clone() const;

  AVPacket& Av() { return *packet_; }
  const AVPacket& Av() const { return *packet_; }
  std::span<const uint8_t> Payload() const { return {packet_->data, static_cast<size_t>(packet_->size)}; }
  int StreamIndex() const { return packet_->stream_index; }
  bool IsKeyFrame() const { return packet_->flags & AV_PKT_FLAG_KEY; }

  /// An empty record until one is set.
  const MStreamFormat& Format() const;
  const StreamFormatPtr& SharedFormat() const { return format_; }
  void SetFormat(StreamFormatPtr format) { format_ = std::move(format); }

  /// Sets the format from the holder's stream of our index, and `startOffset` from the container's start time. S_FALSE
  /// when the holder has no such stream.
  HRESULT SetStreamInfo(AVFormatContextFFM& holder);

  bool IsVideo() const { return Format().mediaType == MediaType::kVideo; }
  bool IsAudio() const { return Format().mediaType == MediaType::kAudio; }
  bool IsSubtitle() const { return Format().mediaType == MediaType::kSubtitle; }

  /// Each stamp stands in for the other when that is missing; `kNoTime` when both are.
  Time PresentationTime() const;
  Time DecodingTime() const;
  void SetTime(Time time, Stamp stamp);

  /// Takes `startOffset` off both stamps, and clears it. False when it was 0.
  bool RemoveStartOffset();

  /// The reposition after which the packet was read.
  int64_t generation = -1;
  /// Counts the packets of one stream from 0 after each reposition. Decoders flush before packet 0.
  int32_t sequence = -1;
  /// Counts the packets of all streams.
  int32_t readOrder = -1;
  /// The container's start time, until the source takes it off the stamps.
  Time startOffset = 0;
  /// Packets of the stream before it were lost to damage, so that a picture that a decoder held back for the one lost
  /// comes out with the stamp of another.
  bool followsLoss = false;

 private:
  AVPacketPtr packet_ = MakeAVPacket();
  StreamFormatPtr format_;
};

}  // namespace drevo
