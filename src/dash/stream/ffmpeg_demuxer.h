// FFmpeg over the bytes of a stream. It finds the codec of every stream, and reads those that are not ISO-BMFF.
#pragma once

#include <memory>
#include <optional>

#include "dash/stream/segment_bytes.h"
#include "dash/stream/segment_demuxer.h"
#include "media/ffmpeg/format_holder.h"

namespace drevo::dash {

/// The codec of a video stream whose bytes do not tell, by the Representation's "codecs".
AVCodecID GuessVideoCodec(std::u16string_view codecs);

class FfmpegDemuxer final : public SegmentDemuxer {
 public:
  /// `fallbackCodec` is for a stream whose header names none.
  FfmpegDemuxer(SegmentWindow& window, AVCodecID fallbackCodec) : bytes_(window), fallbackCodec_(fallbackCodec) {}

  /// Before `Probe`.
  bool HasFileTypeBox() { return bytes_.HasFileTypeBox(); }
  /// Opens the bytes from their start. After a success the first stream of `Input` is the one that is read.
  int Probe();
  const AVFormatContextFFM& Input() const { return input_; }

  int ReadPacket(AVPacket& packet) override;
  /// When FFmpeg cannot find the time, the answer is kErrCannotSeek and the next packet is the one that would have
  /// come.
  int Seek(Time time, int flags) override;

 private:
  /// The last packet that was handed out.
  struct Place {
    int64_t dts;
    int64_t position;

    bool operator==(const Place&) const = default;
  };
  static int AvioRead(void* self, uint8_t* buffer, int size);
  static int64_t AvioSeek(void* self, int64_t offset, int whence);

  int OpenInput();
  /// The next packet of the first stream from where FFmpeg stands.
  int ReadOn(AVPacket& packet);
  /// Brings FFmpeg back to `place_` after a seek that failed halfway, or else to the start.
  void Return();
  bool SeekToByte(int64_t position);
  /// Whether the packet is one that was handed out before a seek failed.
  bool IsBehindPlace(const AVPacket& packet);

  SegmentBytes bytes_;
  const AVCodecID fallbackCodec_;
  /// Why the bytes stopped. FFmpeg takes any such failure for the end, and does not get over it.
  int failure_ = 0;
  std::optional<Place> place_;
  /// Packets up to `place_` are passed over.
  bool isReturning_ = false;
  /// The last read failed for want of memory: the next one opens the bytes again and reads on behind `place_`.
  bool outOfMemory_ = false;
  AVIOContextPtr io_;
  AVFormatContextFFM input_{nullptr};
};

}  // namespace drevo::dash
