// Where the segments of a compressed DV frame lie, and where in the picture their shuffled macroblocks belong.
#pragma once

#include <optional>
#include <span>

#include "decoders/dv/frame_analysis.h"

namespace drevo {

inline constexpr int kDVSegmentsPerSequence = 27;

struct DVPoint {
  int x = 0;
  int y = 0;
};

struct DVFrameLayout {
  /// Nothing for bytes that are no whole frame of a known kind.
  static std::optional<DVFrameLayout> Of(std::span<const uint8_t> frame);

  bool IsHd() const { return profile == DVProfile::kHd720 || profile == DVProfile::kHd1080; }
  bool Is420() const { return profile == DVProfile::kConsumer && is50Hz; }

  /// The DIF sequences of all channels; some carry no picture.
  int SequenceCount() const { return channels * SequencesPerChannel(); }
  int SequencesPerChannel() const { return is50Hz ? 12 : 10; }
  bool HasPicture(int sequence) const;

  /// The segment's first byte in the frame.
  static size_t SegmentOffset(int sequence, int segment);
  /// The top left pixel of one of its five macroblocks.
  DVPoint Place(int sequence, int segment, int macroblock) const;

  DVProfile profile = DVProfile::kUnknown;
  bool is50Hz = false;
  bool isSecondOfPair = false;  ///< Frames of 720 lines come in pairs, which are shuffled as one.
  int channels = 0;
  int width = 0;
  int height = 0;
};

}  // namespace drevo
