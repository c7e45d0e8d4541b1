// Where the pictures of an H.264 or MPEG-2 stream show, from the order counts of H.264's slices or MPEG-2's temporal
// references, for a container that stamps them only by counting them in the order they are stored, as FFmpeg's MXF
// reader does without an index.
#pragma once

#include <optional>

#include "decoders/bitstream/nal_units.h"
#include "decoders/h264/picture_order.h"
#include "decoders/h264/picture_parser.h"
#include "decoders/mpeg2/headers.h"
#include "media/ffmpeg/api.h"
#include "media/ffmpeg/container.h"

namespace drevo {

class H264DisplayOrder {
 public:
  /// The place in the order of showing of the picture in `packet`, the `coded`th in the order of decoding, counting
  /// from 0 at the start of the stream. Nothing before the start of a run of counts has been seen, for a packet that
  /// holds no picture, and for good once the counts do not step by two a frame, as encoders count frames.
  std::optional<int64_t> Next(ByteSpan packet, int64_t coded);

  /// For a packet that need not follow the one before: the parameter sets stay.
  void Restart();

 private:
  /// The first picture of a run of counts shows before every later one, and after every earlier one.
  struct Anchor {
    int64_t period = 0;
    int64_t count = 0;
    int64_t coded = 0;
  };

  h264::H264ParserState parser_;
  h264::PictureOrderCounter counter_;
  NalSplitter splitter_;
  std::optional<Anchor> anchor_;
  bool isFollowed_ = true;
};

class Mpeg2DisplayOrder {
 public:
  /// The place in the order of showing of the picture in `packet`, the `coded`th in the order of decoding, counting
  /// from 0 at the start of the stream: the place of its group's first picture, which is the count of the pictures
  /// stored before the group, plus its temporal reference. Nothing before the first group header, and for a packet
  /// that begins with no picture.
  std::optional<int64_t> Next(ByteSpan packet, int64_t coded);

  /// For a packet that need not follow the one before.
  void Restart() { groupStart_.reset(); }

 private:
  std::optional<int64_t> groupStart_;  ///< The count of the picture that began the group.
};

/// For an MXF file whose index lacks the display order, FFmpeg counts the packets and gives that count as both stamps
/// of H.264, or, where it has no index at all, gives H.264 none, and MPEG-2 the count as its decoding stamp and as the
/// showing stamp of a B picture, a frame late, and none to others. The order counts of H.264's slices and the temporal
/// references of MPEG-2 tell where each shows, from a count of the packets since the first, so that a reference
/// picture whose B pictures a cut took keeps its own slot; where they do not tell, the pictures follow on from the last
/// stamp. One per stream of pictures, fed in the order of reading.
class CodingOrderStamps {
 public:
  /// Mends the stamps of `packet`, a picture of `codec` read from a source of `container`; `isFirst` where it is the
  /// stream's first. Does nothing to any other stream than H.264 and MPEG-2 with reordered pictures in FFmpeg's MXF
  /// reader.
  void Mend(const ContainerFacts& container, const AVCodecParameters& codec, AVPacket& packet, bool isFirst);
  /// After a seek, which FFmpeg's count starts again from where it lands, and which leaves no count of its own.
  void ForgetPlace() { codedCount_.reset(); }

 private:
  std::optional<bool> stampsCodingOrder_;  ///< Told by the first picture.
  /// Where the picture of `packet`, of `codec`, shows.
  std::optional<int64_t> Shown(AVCodecID codec, const AVPacket& packet, int64_t coded);
  void Restart();

  H264DisplayOrder h264Order_;
  Mpeg2DisplayOrder mpeg2Order_;
  int64_t lastCodedCount_ = -2;
  std::optional<int64_t> codedCount_;  ///< Of the packets since the first, where FFmpeg gives them no stamp.
};

}  // namespace drevo
