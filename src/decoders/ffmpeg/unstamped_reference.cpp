/*
 * Works out where a reference picture shows when it comes out without a presentation stamp. Note
 * has to see each picture packet as it goes in, since StartOf answers from what was noted. A
 * decoding stamp decides where there is one; without it, only a drain gets an answer.
 */
#include "decoders/ffmpeg/unstamped_reference.h"

namespace drevo {

std::optional<mpeg2::PictureOrder> UnstampedReference::Note(AVCodecID codec, ByteSpan header, ByteSpan packet,
                                                            int64_t stamp, int64_t decodingStamp) {
  if (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO) {
    return groups_.Note(packet, stamp, decodingStamp);
  }
  if (codec == AV_CODEC_ID_MPEG4) planes_.Note(header, packet, stamp, decodingStamp);
  return std::nullopt;
}

std::optional<int64_t> UnstampedReference::StartOf(const AVFrame& picture, bool draining, AVRational timeBase,
                                                   Time frameDuration, int64_t lastStart) const {
  if (picture.pts != AV_NOPTS_VALUE || picture.pict_type == AV_PICTURE_TYPE_B || frameDuration <= 0) {
    return std::nullopt;
  }
  if (picture.pkt_dts != AV_NOPTS_VALUE) {
    return mpeg2::HeldReferenceStart(picture.pkt_dts, groups_.HeldReferencePlace(),
                                     Time100nsToTimeBase(frameDuration, timeBase));
  }
  if (!draining) return std::nullopt;
  std::optional<int64_t> start;
  if (const std::optional<mpeg2::DisplayOrder::Place> place = groups_.LastReferencePlace()) {
    // Summed in 100 ns and converted once, so rounding does not add up over the pictures.
    start = Time100nsToTimeBase(TimestampTo100ns(place->stamp, timeBase) + place->pictures * frameDuration, timeBase);
  } else {
    start = planes_.LastReferenceStart(timeBase);
  }
  // With 40 ms frames, a start 50 ms after the last is dropped (100 < 120), one 60 ms after it
  // stands.
  if (start && lastStart != AV_NOPTS_VALUE &&
      2 * (TimestampTo100ns(*start, timeBase) - TimestampTo100ns(lastStart, timeBase)) < 3 * frameDuration) {
    return std::nullopt;
  }
  return start;
}

}  // namespace drevo
