/*
 * Turns the picture of a frame into the requested format, or changes only its label when the bytes
 * can stay. Convert completes the target, works out which part of the source goes where, allocates
 * the new picture and blackens what the drawing will not cover. Draw then divides the two views
 * into matching parts and gives each to a RegionScaler of its own. A change between the 4:2:2
 * matrices follows the scaling, on the same part.
 */
#include "host/convert/video_converter.h"

#include <algorithm>

#include "media/picture/fill.h"
#include "media/picture/geometry.h"
#include "media/picture/mirror.h"
#include "platform/com/errors.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

/// A band smaller than this is done sooner than another thread wakes.
constexpr int64_t kMinBandPixels = 200'000;

VideoFormatDesc TargetFormat(VideoFormatDesc request, const VideoFormatDesc& source) {
  if (request.formatId == eMVF_Custom) request = CompleteVideoProps(request, source);
  NormalizeVideoProps(request, /*fromTable=*/false);
  return request;
}

bool CanHold(const VideoFormatDesc& video) {
  return IsPackedFourcc(video.fourcc) && video.width >= 1 && video.rowBytes >= GetRowBytesForDesc(video) &&
         av_image_check_size(video.width, RowCount(video), 0, nullptr) >= 0;
}

bool HasSameBytes(const VideoFormatDesc& a, const VideoFormatDesc& b) {
  return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height && a.rowBytes == b.rowBytes;
}

/// v210 has no label for its matrix; as on a serial link, it goes with the size.
ColourMatrix MatrixOf(const VideoFormatDesc& video) {
  const bool isHd = video.fourcc == kFourccV210 ? RowCount(video) >= 720 : video.fourcc == kFourccHDYC;
  return isHd ? ColourMatrix::kBt709 : ColourMatrix::kBt601;
}

// The scaler keeps the matrix from YCbCr to YCbCr, so a step to or from HDYC needs
// ChangeColourMatrix as well.
bool ChangesMatrix(uint32_t from, uint32_t to) {
  return IsPacked422(from) && IsPacked422(to) && (from == kFourccHDYC) != (to == kFourccHDYC);
}

}  // namespace

HRESULT VideoConverter::Convert(FrameContents& frame, const VideoFormatDesc& request, int filter) {
  // A custom request without any property set asks for nothing.
  const bool asked = !IsVideoDisabled(request) && (request.formatId != eMVF_Custom || HasAnyVideoProps(request));
  if (!asked || !frame.picture || IsVideoDisabled(frame.format.video)) return S_OK;

  std::optional<VideoFormatDesc> source = frame.PictureFormat();
  if (!source) return kErrUnsupportedFormat;
  if (!HasAspect(*source)) SetAspect(*source, ReduceAspect(source->width, RowCount(*source)));
  const VideoFormatDesc target = TargetFormat(request, *source);
  const FitRects fit = ComputeFitRects(*source, target);
  // Negative only when the two orders have opposite signs; a 0 on either side swaps nothing.
  const bool swapsFields = GetFieldOrder(*source) * GetFieldOrder(target) < 0;
  if (!fit.changesPicture && !swapsFields && HasSameBytes(*source, target)) {
    frame.format.video = target;
    return S_OK;
  }
  if (!IsPackedFourcc(source->fourcc) || !CanHold(target)) return kErrUnsupportedFormat;

  // AllocatePicture replaces frame.picture, so this reference keeps the old pixels alive while
  // they are read.
  const std::shared_ptr<PictureBlock> input = frame.picture;
  uint8_t* output = frame.AllocatePicture(target);
  const PictureView from = ViewOf(*source, input->Data(), fit.source);
  const PictureView to = ViewOf(target, output, fit.destination);
  // Pooled memory holds an earlier picture, which must show neither in bars nor in the padding of rows.
  if (from.IsEmpty() || to.rows != RowCount(target) || PixelBytes(to.fourcc, to.width) != target.rowBytes) {
    FillFrameBlack(target, output);
  }
  if (from.IsEmpty() || to.IsEmpty()) return S_OK;

  // RGB has no matrix of its own, so for an RGB target the source decides, and otherwise the
  // target: HDYC to RGB uses BT.709.
  const ColourMatrix matrix = MatrixOf(IsRGBVideoFormat(target.fourcc) ? *source : target);
  const HRESULT result = Draw(from, to, IsInterlaced(*source), {filter, matrix});
  // The field that came first must be the one that the new label shows first.
  if (swapsFields) ShiftUpOneRow(output, target);
  return result;
}

HRESULT VideoConverter::Draw(const PictureView& from, const PictureView& to, bool interlaced,
                             const ScalerSettings& settings) {
  // With equal row counts each target row comes from the source row of the same index, so bands
  // are independent. When rows are scaled, the two fields of an interlaced picture go separately,
  // which keeps their lines from mixing.
  const bool inBands = from.rows == to.rows;
  const int64_t pixels = int64_t{std::max(from.width, to.width)} * to.rows;
  // 720 by 576 is 414720 pixels and gets 2 bands; 1920 by 1080 would get 10 and is held to 4, or
  // to the processor count if that is lower.
  const int bands =
      static_cast<int>(std::clamp<int64_t>(pixels / kMinBandPixels, 1, std::min(kMaxJobs, ProcessorCount())));
  const int jobs = inBands ? bands : interlaced ? 2 : 1;
  const auto partOf = [&](const PictureView& view, int job) {
    if (!inBands) return interlaced ? view.Field(job) : view;
    // Taking each end from the next job's start leaves no gap or overlap: 1082 rows in 4 bands
    // start at 0, 270, 541 and 811.
    const int32_t first = view.rows * job / jobs;
    return view.Rows(first, view.rows * (job + 1) / jobs - first);
  };

  std::array<HRESULT, kMaxJobs> results{};
  // Each job touches only its own scaler, result and rows, so no lock is needed. A steady stream
  // gives a job the same shape each time, and its scaler can reuse its tables.
  RunInParallel(jobs, [&](int job) {
    const PictureView part = partOf(to, job);
    results[job] = Guarded([&] { return scalers_[job].Convert(partOf(from, job), part, settings); });
    if (ChangesMatrix(from.fourcc, to.fourcc)) ChangeColourMatrix(part, settings.matrix);
  });
  // Failures are negative and S_OK is 0, so the minimum is a failure if there is one; slots of
  // unused jobs stay 0.
  return std::ranges::min(results);
}

}  // namespace drevo
