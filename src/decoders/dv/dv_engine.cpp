#include "decoders/dv/dv_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "decoders/dv/weights.h"
#include "platform/sync/thread_pool.h"
#include "primitives/dv/macroblocks.h"
#include "primitives/dv/transform.h"
#include "primitives/vector/sample_arithmetic.h"

namespace drevo {
namespace {

constexpr int kMostThreads = 8;
constexpr int kSdBlocks = 6;
constexpr int kHdBlocks = 8;
constexpr int kLumaBlocks = 4;
constexpr int kBytesPerPixel = 2;

/// The first ten positions of the scan lie among the four lowest frequencies. The rest of a block that has no proper
/// end is not to be trusted.
void Transform8x8(int16_t* block, DvBlockInfo info) {
  !info.HasEndOfBlock() || info.LastPosition() < 10 ? DvIdct8x8Sparse_16s(block) : DvIdct8x8_16s(block);
}

/// From a block of even lines and one of odd lines to an upper and a lower block.
void InterleaveFields(int16_t* first, int16_t* second) {
  constexpr int kLine = 8;
  int16_t fields[2][kDvBlockSize];
  std::memcpy(fields[0], first, sizeof fields[0]);
  std::memcpy(fields[1], second, sizeof fields[1]);
  for (int line = 0; line < 16; ++line) {
    std::memcpy((line < 8 ? first : second) + line % 8 * kLine, fields[line % 2] + line / 2 * kLine,
                sizeof(int16_t[kLine]));
  }
}

/// The work of one thread on one frame.
class SegmentDecoder {
 public:
  SegmentDecoder(const DVFrameLayout& layout, const DvVlcEntry* codes, uint8_t* picture, int32_t pitch)
      : layout_(layout), codes_(codes), picture_(picture), pitch_(pitch) {}

  void Decode(const uint8_t* frame, int sequence, int segment) {
    for (int m = 0; m < kDvMacroblocks; ++m) places_[m] = layout_.Place(sequence, segment, m);
    const uint8_t* const bytes = frame + DVFrameLayout::SegmentOffset(sequence, segment);
    if (layout_.IsHd()) {
      DecodeHdBlocks(bytes);
      WriteHdMacroblocks();
    } else {
      DecodeSdBlocks(bytes);
      WriteSdMacroblocks();
    }
  }

 private:
  uint8_t* PixelAt(DVPoint point) const { return picture_ + ptrdiff_t{point.y} * pitch_ + point.x * kBytesPerPixel; }

  void DecodeSdBlocks(const uint8_t* segment) {
    std::memset(blocks_, 0, kDvMacroblocks * kSdBlocks * sizeof blocks_[0]);
    DecodeDvSegment_6Blk(segment, kDvZigzags, codes_, blocks_[0], info_);
    const bool is422 = layout_.profile == DVProfile::kPro50;
    for (int i = 0; i < kDvMacroblocks * kSdBlocks; ++i) {
      // In 4:2:2 the areas of two luma blocks only lend their bits to the others.
      if (is422 && (i % kSdBlocks == 1 || i % kSdBlocks == 3)) continue;
      MultiplyVector_16s(DVFactors(info_[i]), blocks_[i], kDvBlockSize, kDVFactorShift);
      if (info_[i].IsFieldMode()) {
        DvIdct248_16s(blocks_[i]);
      } else if (is422) {
        DvIdct8x8_16s(blocks_[i]);
      } else {
        Transform8x8(blocks_[i], info_[i]);
      }
    }
  }

  void WriteSdMacroblocks() const {
    const int16_t* macroblocks[kDvMacroblocks];
    uint8_t* destinations[kDvMacroblocks];
    for (int m = 0; m < kDvMacroblocks; ++m) {
      macroblocks[m] = blocks_[m * kSdBlocks];
      destinations[m] = PixelAt(places_[m]);
    }
    if (layout_.profile == DVProfile::kPro50) {
      DvMacroblocksToPixels_422(macroblocks, destinations, pitch_);
    } else if (layout_.Is420()) {
      DvMacroblocksToPixels_420(macroblocks, destinations, pitch_);
    } else {
      constexpr int kLast = kDvMacroblocks - 1;
      if (places_[kLast].x + 32 > layout_.width) {
        DvMacroblocksToPixels_411Edge(std::exchange(macroblocks[kLast], nullptr), destinations[kLast], pitch_);
      }
      DvMacroblocksToPixels_411(macroblocks, destinations, pitch_);
    }
  }

  void DecodeHdBlocks(const uint8_t* segment) {
    std::memset(blocks_, 0, sizeof blocks_);
    DecodeDvSegment_8Blk(segment, kDvZigzags, codes_, blocks_[0], info_);
    const bool has720Lines = layout_.profile == DVProfile::kHd720;
    for (int i = 0; i < kDvMacroblocks * kHdBlocks; ++i) {
      DequantizeDvBlock_16s(blocks_[i], DVHdWeights(has720Lines, i % kHdBlocks >= kLumaBlocks), DVHdStep(info_[i]));
      Transform8x8(blocks_[i], info_[i]);
    }
    for (int first = 0; first < kDvMacroblocks * kHdBlocks; first += kHdBlocks) {
      if (!info_[first].IsFieldMode()) continue;
      for (const auto [upper, lower] : {std::array{0, 2}, {1, 3}, {4, 5}, {6, 7}}) {
        InterleaveFields(blocks_[first + upper], blocks_[first + lower]);
      }
    }
  }

  void WriteHdMacroblocks() const {
    uint8_t* destinations[2 * kDvMacroblocks];
    for (int m = 0; m < kDvMacroblocks; ++m) {
      const auto [x, y] = places_[m];
      // In the last row of a 1080-line picture there is room for only eight lines.
      destinations[2 * m] = PixelAt({x, y});
      destinations[2 * m + 1] = y + 16 <= layout_.height ? PixelAt({x, y + 8}) : PixelAt({x + 16, y});
    }
    DvMacroblocksToPixels_Hd(blocks_[0], destinations, pitch_);
  }

  const DVFrameLayout& layout_;
  const DvVlcEntry* const codes_;
  uint8_t* const picture_;
  const int32_t pitch_;

  alignas(64) int16_t blocks_[kDvMacroblocks * kHdBlocks][kDvBlockSize];
  DvBlockInfo info_[kDvMacroblocks * kHdBlocks];
  DVPoint places_[kDvMacroblocks];
};

}  // namespace

CDVDecoderKV::CDVDecoderKV(int threads) : threads_(threads > 0 ? threads : std::min(ProcessorCount(), kMostThreads)) {}

HRESULT CDVDecoderKV::Init() {
  return IsError(BuildDvVlcTable(DvVlcFirstLevel(), DvVlcSecondLevel(), &codes_)) ? E_OUTOFMEMORY : S_OK;
}

void CDVDecoderKV::DecodeFrame(const DVFrameLayout& layout, std::span<const uint8_t> frame, uint8_t* picture,
                               int32_t pitch, int threads, const std::atomic<bool>* stop) const {
  // Segments stand alone and their macroblocks never overlap, so the threads take them one by one and share the
  // picture without a lock. A frame of 25 Mb/s has only ten or twelve sequences, too few to share out evenly.
  const int segments = layout.SequenceCount() * kDVSegmentsPerSequence;
  std::atomic<int> next = 0;
  RunInParallel(threads > 0 ? threads : threads_, [&](int) {
    SegmentDecoder decoder(layout, codes_.get(), picture, pitch);
    for (int segment; (segment = next++) < segments;) {
      if (stop && stop->load(std::memory_order_relaxed)) break;
      const int sequence = segment / kDVSegmentsPerSequence;
      if (layout.HasPicture(sequence)) decoder.Decode(frame.data(), sequence, segment % kDVSegmentsPerSequence);
    }
  });
}

}  // namespace drevo
