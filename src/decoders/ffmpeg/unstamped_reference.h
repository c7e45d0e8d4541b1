// Where a reference picture of MPEG-1, MPEG-2 or MPEG-4 part 2 shows that leaves its decoder without a stamp of its
// own. Both modes' decoders note their picture packets here and ask it of each picture that comes out.
#pragma once

#include <cstdint>
#include <optional>

#include "decoders/mpeg2/display_order.h"
#include "decoders/mpeg4/display_order.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {

/// A decoder holds the last reference picture back until the next one comes. Many containers stamp only the pictures
/// that show as they are decoded, so the one let out carries the decoding stamp of the packet that let it out, which
/// is right unless pictures between the two were lost (mpeg2::HeldReferenceStart). One that a drain gives out has no
/// stamp at all: it follows the picture before it, unless the pictures that were to show between the two are missing,
/// as where the file was cut short; then its group (MPEG-1, MPEG-2) or its header's time (MPEG-4 part 2) tells where
/// it shows. Not thread-safe: the decoding thread's own.
class UnstampedReference {
 public:
  void Reset() {
    groups_.Reset();
    planes_.Reset();
  }
  /// Each picture packet of `codec` as it goes to the decoder, with its stamps in the stream's time base; `header` is
  /// what the container keeps apart from the packets. Answers what an MPEG-1 or MPEG-2 picture header tells of the
  /// picture, nothing for other codecs.
  std::optional<mpeg2::PictureOrder> Note(AVCodecID codec, ByteSpan header, ByteSpan packet, int64_t stamp,
                                          int64_t decodingStamp);

  /// Where `picture`, as it comes out, shows in the stream's `timeBase`, where that is not what its stamps say; nothing
  /// where they hold, or the picture is no reference picture without a presentation stamp. `draining`: the codec
  /// session is giving out what it holds. `frameDuration`: of the stream's rate, 100 ns. `lastStart`: of the
  /// picture that came out before it since the reset, AV_NOPTS_VALUE for none; a drained picture that would start less
  /// than a picture and a half after it (pulldown shows one for three fields, which its group does not count) simply
  /// follows it.
  std::optional<int64_t> StartOf(const AVFrame& picture, bool draining, AVRational timeBase, Time frameDuration,
                                 int64_t lastStart) const;

 private:
  mpeg2::DisplayOrder groups_;  ///< Of the MPEG-1 and MPEG-2 pictures noted since the reset.
  mpeg4::DisplayOrder planes_;  ///< Of the MPEG-4 part 2 pictures noted since the reset.
};

}  // namespace drevo
