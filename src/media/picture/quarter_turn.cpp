#include "media/picture/quarter_turn.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/blob.h"
#include "media/picture/fill.h"
#include "media/picture/geometry.h"
#include "media/picture/picture_view.h"
#include "platform/sync/thread_pool.h"
#include "primitives/image/pixel/fill.h"
#include "primitives/image/resize/resize.h"
#include "primitives/image/rotate/rotate.h"
#include "primitives/vector/ycbcr.h"

namespace drevo {
namespace {

/// The primitives for pixels of one size.
struct PixelKind {
  int32_t bytes;
  decltype(&ResizeImage_8u_C1) resize;
  decltype(&RotateImage_8u_C1) rotate;
};

constexpr PixelKind kPlaneSample{1, ResizeImage_8u_C1, RotateImage_8u_C1};
constexpr PixelKind kRgb24Pixel{3, ResizeImage_8u_C3, RotateImage_8u_C3};
constexpr PixelKind kRgb32Pixel{4, ResizeImage_8u_C4, RotateImage_8u_C4};

int32_t StepOf(const PictureView& view) { return static_cast<int32_t>(view.step); }
ImageSize SizeOf(const PictureView& view) { return {view.width, view.rows}; }
uint64_t AreaOf(const PictureView& view) { return static_cast<uint64_t>(view.width) * view.rows; }

/// A plane or an RGB picture, or a field of one, on its way through the scaler and the turn.
struct RotateSliceJob {
  PixelKind kind;
  PictureView from;
  PictureView to;
  uint8_t* work;  ///< Room for the pixels of `to`.
  TurnDirection direction;
  int32_t displacement = 0;  ///< The source columns that are skipped, and the samples by which the result moves right.

  /// The part for the rows of one parity. The fields' source rows become neighbouring columns, so that with
  /// `interleave` the field that belongs further right is moved there.
  RotateSliceJob Field(int32_t parity, bool interleave) const {
    const bool liesRight = parity == (direction == TurnDirection::kLeft ? 1 : 0);
    uint8_t* ownWork = work + parity * AreaOf(to.Field(0)) * kind.bytes;
    return {kind, from.Field(parity), to.Field(parity), ownWork, direction, interleave && liesRight && from.width > 1};
  }

  /// False when memory is short.
  bool Run() const;
};

bool RotateSliceJob::Run() const {
  if (from.IsEmpty() || to.IsEmpty()) return true;

  const ImageSize upright{to.rows, to.width};
  PictureView scaled = from;
  if (SizeOf(from) != upright || displacement != 0) {
    scaled = {from.fourcc, work, upright.width * kind.bytes, upright.width, upright.height};
    const ImageRect rect{displacement, 0, from.width - displacement, from.rows};
    if (IsError(kind.resize(from.top, SizeOf(from), StepOf(from), &rect, scaled.top, StepOf(scaled), upright,
                            static_cast<double>(upright.width) / rect.width,
                            static_cast<double>(upright.height) / rect.height, ResizeMethod::kLinear))) {
      return false;
    }
  }

  const bool left = direction == TurnDirection::kLeft;
  const ImageRect whole{0, 0, upright.width, upright.height};
  const ImageRect target{0, 0, to.width, to.rows};
  return !IsError(kind.rotate(scaled.top, upright, StepOf(scaled), &whole, to.top, StepOf(to), &target, left ? 90 : -90,
                              displacement + (left ? 0 : to.width), left ? to.rows : 0, kInterpolationNearest));
}

HRESULT TurnRgb(const PictureView& from, const PictureView& to, TurnDirection direction, bool interlaced) {
  const PixelKind& kind = from.fourcc == kFourccRGB24 ? kRgb24Pixel : kRgb32Pixel;
  CBLOBHolder<> work;
  if (Failed(work.SetSize(AreaOf(to) * kind.bytes))) return E_OUTOFMEMORY;

  const RotateSliceJob job{kind, from, to, work.Data(), direction};
  const bool done = interlaced ? job.Field(0, true).Run() && job.Field(1, true).Run() : job.Run();
  return done ? S_OK : E_OUTOFMEMORY;
}

/// A 4:2:2 picture as planes: luma, then the two chromas in the order in which they are packed.
class Planes422 {
 public:
  static constexpr int kCount = 3;

  static uint64_t BytesFor(const PictureView& packed) { return 2 * AreaOf(packed); }

  /// Planes for the picture `packed`, in BytesFor(packed) bytes of `memory`.
  Planes422(const PictureView& packed, uint8_t* memory)
      : packed_(packed),
        data_{memory, memory + AreaOf(packed), memory + AreaOf(packed) / 2 * 3},
        widths_{packed.width, packed.width / 2, packed.width / 2} {}

  PictureView operator[](int plane) const { return {0, data_[plane], widths_[plane], widths_[plane], packed_.rows}; }

  void Split() const {
    const auto split = LumaComesFirst() ? ConvertYuyvToPlanar422_8u : ConvertUyvyToPlanar422_8u;
    split(packed_.top, StepOf(packed_), data_, widths_, SizeOf(packed_));
  }

  void Pack() const {
    const auto pack = LumaComesFirst() ? ConvertPlanar422ToYuyv_8u : ConvertPlanar422ToUyvy_8u;
    pack(data_, widths_, packed_.top, StepOf(packed_), SizeOf(packed_));
  }

  /// Covers what a turn leaves unwritten in either field: the first pair of pixels in each row and, after a turn to
  /// the left, the first two rows.
  void BlackenEdges(TurnDirection direction) const {
    constexpr uint8_t kBlack[kCount] = {0, 128, 128};
    for (int plane = 0; plane < kCount; ++plane) {
      const auto fill = [&](ImageSize size) { FillImage_8u_C1(kBlack[plane], data_[plane], widths_[plane], size); };
      fill({plane == 0 ? 2 : 1, packed_.rows});
      if (direction == TurnDirection::kLeft) fill({widths_[plane], std::min(2, packed_.rows)});
    }
  }

 private:
  bool LumaComesFirst() const { return PairLayout::Of(packed_.fourcc).luma == 0; }

  PictureView packed_;
  uint8_t* data_[kCount];
  int32_t widths_[kCount];
};

HRESULT Turn422(const PictureView& from, const PictureView& to, TurnDirection direction, bool interlaced) {
  const uint64_t sourceBytes = Planes422::BytesFor(from);
  const uint64_t turnedBytes = Planes422::BytesFor(to);
  CBLOBHolder<> work;
  if (Failed(work.SetSize(sourceBytes + 2 * turnedBytes))) return E_OUTOFMEMORY;
  const Planes422 source(from, work.Data());
  const Planes422 scaled(to, work.Data() + sourceBytes);
  const Planes422 turned(to, work.Data() + sourceBytes + turnedBytes);

  source.Split();
  std::atomic<bool> failed = false;
  RunInParallel(Planes422::kCount * (interlaced ? 2 : 1), [&](int slice) {
    const int plane = slice % Planes422::kCount;
    const RotateSliceJob job{kPlaneSample, source[plane], turned[plane], scaled[plane].top, direction};
    // Chroma is too coarse to tell the fields' columns apart.
    if (!(interlaced ? job.Field(slice / Planes422::kCount, plane == 0) : job).Run()) failed = true;
  });
  if (failed) return E_OUTOFMEMORY;

  turned.BlackenEdges(direction);
  turned.Pack();
  return S_OK;
}

}  // namespace

bool CanTurnLayout(uint32_t fourcc) {
  return IsPacked422(fourcc) || fourcc == kFourccRGB24 || fourcc == kFourccRGB32 || fourcc == kFourccARGB32;
}

VideoFormatDesc TurnedShape(VideoFormatDesc video) {
  video.height = std::exchange(video.width, RowCount(video));
  std::swap(video.aspectX, video.aspectY);
  return video;
}

HRESULT RotateFrameQuarterTurn(const uint8_t* source, uint8_t* destination, const VideoFormatDesc& from,
                               const VideoFormatDesc& to, TurnDirection direction, bool interlaced) {
  if (!source || !destination || from.fourcc != to.fourcc) return E_INVALIDARG;
  if (!CanTurnLayout(from.fourcc)) return E_NOTIMPL;

  VideoFormatDesc frame = to;
  frame.height = RowCount(to);
  if (frame.scaleType == kScaleDefault) frame.scaleType = kScaleLetterBox;
  const FitRects fit = ComputeFitRects(TurnedShape(from), frame);
  const FrameRect taken{fit.source.top, fit.source.left, fit.source.bottom, fit.source.right};
  const PictureView fromView = ViewOf(from, const_cast<uint8_t*>(source), taken);  // Only read.
  const PictureView toView = ViewOf(to, destination, fit.destination);

  const bool is422 = IsPacked422(from.fourcc);
  if (is422) {
    FillFrameBlack(to, destination);
  } else {
    FillFrameColour(to, destination, 0, 1);  // Transparent, where there is an alpha channel.
  }
  if (fromView.IsEmpty() || toView.IsEmpty()) return S_OK;
  return (is422 ? Turn422 : TurnRgb)(fromView, toView, direction, interlaced);
}

}  // namespace drevo
