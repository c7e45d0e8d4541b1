// All that positioning needs of an input.
#pragma once

#include "media/ffmpeg/packet.h"

namespace drevo {

/// The stream that a seek is exact for: the video if there is any.
struct LeadStream {
  int index = -1;
  MediaType type = MediaType::kNone;
};

/// Times, those of the packets too, count from the start of the source. Seeks are rough, and answer `kErrTimeout` when
/// they were aborted. A seek to 0 goes to the very first packet.
class SeekableInput {
 public:
  virtual ~SeekableInput() = default;

  /// `kErrTimeout` when nothing came in `timeoutMs` (no limit for 0), AVERROR_EOF at the end.
  virtual HRESULT Read(ComPtr<MPacket>& packet, uint32_t timeoutMs) = 0;

  /// `flags` are FFmpeg's; with AVSEEK_FLAG_BYTE the place is estimated from the size of the input.
  virtual HRESULT SeekToTime(Time time, int flags) = 0;
  virtual HRESULT SeekToByte(int64_t position) = 0;

  /// Called when a seek with `flags` has led to the end: the input finds out where that really is.
  virtual HRESULT ReviewEnd(int flags) = 0;

  /// 0 when it is unknown.
  virtual Time Duration() const = 0;
  /// The longest stretch between two key frames of the lead stream that have been read in a row; 0 until it is known.
  virtual Time LongestKeyFrameSpacing() const { return 0; }
  /// How much later than their guesses seeks by bytes have landed of late; 0 until one has.
  virtual Time ByteSeekLateness() const { return 0; }
  /// Tells the input that a seek by bytes to `guess` landed on a packet of the lead stream at `landedAt`.
  virtual void FollowByteSeek(Time /*guess*/, Time /*landedAt*/) {}
  virtual LeadStream Lead() const = 0;

  /// Whether `lead`, the first packet of the lead stream after a seek to the start, lies after the first of the input.
  /// False where that cannot be told.
  virtual bool LiesPastTheStart(const MPacket& /*lead*/) const { return false; }
  /// Goes back to the very first packet by the plainest way the input has, for a seek to the start that landed later.
  virtual HRESULT Rewind() { return SeekToByte(0); }

  /// Whether the first packet read after a seek may carry another time than reading on to it would give; then the seek
  /// is made again from further back.
  virtual bool MayMislabelAfterSeek(const MPacket& /*packet*/) const { return false; }
};

}  // namespace drevo
