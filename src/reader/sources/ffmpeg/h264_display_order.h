// Where the pictures of an H.264 stream show, from the order counts of their slices, for a container that stamps them
// only by counting them in the order they are stored, as FFmpeg's MXF reader does without an index.
#pragma once

#include <optional>

#include "decoders/bitstream/nal_units.h"
#include "decoders/h264/picture_order.h"
#include "decoders/h264/picture_parser.h"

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

}  // namespace drevo
