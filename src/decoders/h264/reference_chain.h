// Which pictures of an H.264 stream refer to pictures that are not there, told from the slice headers alone.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "decoders/bitstream/nal_units.h"
#include "decoders/h264/picture_parser.h"

namespace drevo::h264 {

/// What the pictures of one packet show of the chain of reference pictures.
struct ChainLink {
  bool hasPicture = false;
  bool isReference = false;
  /// Its picture is coded as one or two fields, which FFmpeg gives as one frame.
  bool isField = false;
  /// Reference pictures are missing before it: its frame number steps over some. A picture that is coded whole
  /// without references (all its slices intra) is no less its own.
  bool followsLoss = false;
  /// Not every one of its slices is there: none begins at the top, or where the stream's pictures are cut into slices
  /// alike, one of those is missing.
  bool lacksSlices = false;
  /// It refers to other pictures, so that it is made up in part where one of them was lost.
  bool refersToOthers = false;
  /// What a recovery point that it states counts: from this picture on, the reference picture that many frame numbers
  /// on is whole, with every picture that shows after it, where every picture that these refer to is there. -1 where
  /// it states none.
  int64_t recoveryFrames = -1;
  /// That recovery point states a broken link: the pictures before it in decoding order are not those that the ones
  /// after it were coded against, as where two streams were spliced there, so that up to the recovery point these are
  /// made up in part.
  bool brokenLink = false;
  /// Of its picture, or of the last field in it.
  uint32_t frameNum = 0;
  uint32_t maxFrameNum = 1;
};

/// Follows the frame numbers of a stream's reference pictures in decoding order (clause 7.4.3): each one steps on by
/// one from the reference picture before it, and a picture that no other refers to takes the number that the next one
/// would. Any other step tells of lost reference pictures.
class ReferenceChain {
 public:
  /// The parameter sets of the stream's header record, as an avcC record or in start codes.
  void TakeHeader(ByteSpan header);

  /// The units of the next packet in decoding order.
  ChainLink Follow(std::span<const ByteSpan> units);

  /// For a packet that need not follow the one before: the parameter sets stay.
  void Restart() { previousReference_.reset(); }

 private:
  /// How the latest pictures of one structure, frames or fields, were cut into slices.
  struct Layout {
    std::vector<uint32_t> starts;  ///< The first macroblocks of the latest picture's slices, in order.
    bool settled = false;          ///< The picture before had the same, with more than one slice.
  };

  /// Whether a picture that starts its slices at `starts` lacks one that the stream's layout has; else takes its
  /// layout.
  bool LacksSlices(Layout& layout, std::vector<uint32_t> starts);

  H264ParserState parser_;
  std::array<Layout, 2> layouts_;  ///< Of frames, then fields.
  /// The frame number of the latest reference picture; nothing where none has come since the start.
  std::optional<uint32_t> previousReference_;
};

}  // namespace drevo::h264
