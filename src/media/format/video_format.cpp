#include "media/format/video_format.h"

#include <algorithm>
#include <utility>

#include "media/format/frame_duration.h"

namespace drevo {
namespace {

constexpr int32_t kLargestSdHeight = 625;
constexpr int32_t kSmallestHdHeight = 720;

constexpr int32_t WithSignOf(int32_t rows, int32_t height) { return height < 0 ? -rows : rows; }

bool Is32BitRgb(uint32_t fourcc) { return fourcc == kFourccARGB32 || fourcc == kFourccRGB32; }

/// The table's picture, but with the given height where that only adds blanking lines or is NTSC's other height.
VideoFormatDesc TakeFromTable(const VideoFormatDesc& video, VideoFormatDesc table) {
  if (video.height == 0) return table;
  const int32_t rows = RowCount(video);
  const int32_t active = RowCount(table);
  const int32_t id = video.formatId & kFormatIdMask;
  const bool keeps = (rows >= active && rows <= active + GetVideoFormatBlanking(id)) ||
                     (id >= eMVF_NTSC && id <= eMVF_NTSC_16x9 && rows == 480);
  table.height = WithSignOf(keeps ? rows : active, video.height);
  return table;
}

/// The table's picture under whatever `video` states; a height of 1 or -1 states only the row order.
VideoFormatDesc LayOverTable(const VideoFormatDesc& video, VideoFormatDesc table) {
  if (video.rate != 0 && video.width != 0 && video.height != 0) table.formatId = InferVideoFormat(video, false);
  if (HasAspect(video)) SetAspect(table, AspectOf(video));
  if (video.height != 0) table.height = RowCount(video) > 1 ? video.height : WithSignOf(RowCount(table), video.height);
  if (video.width != 0) {
    table.width = video.width;
    table.rowBytes = GetRowBytes(table.fourcc, table.width);
  }
  if (video.rowBytes != 0) table.rowBytes = video.rowBytes;
  if (video.scan != kScanUnknown) table.scan = video.scan;
  return table;
}

void MakeSizeLegal(VideoFormatDesc& video) {
  if (!IsRGBVideoFormat(video.fourcc)) {
    video.width &= ~1;
    video.height = RowCount(video);
  }
  if (IsInterlaced(video)) video.height -= video.height % 2;
  video.rowBytes = std::max(video.rowBytes, GetRowBytesForDesc(video));
}

int32_t OverriddenScan(const VideoFormatDesc& target, int32_t instruction) {
  // Above this rate a picture cannot hold two fields of any broadcast format.
  constexpr double kHighestInterlacedRate = 35;
  switch (instruction) {
    case kScanInverse:
      if (target.scan == kScanTopFirst) return kScanBottomFirst;
      return target.scan == kScanBottomFirst ? kScanTopFirst : target.scan;
    case kScanField: return kScanTopFirst;
    case kScanTopFirst:
    case kScanBottomFirst: return target.rate < kHighestInterlacedRate ? instruction : target.scan;
    default: return target.scan;
  }
}

}  // namespace

bool IsUsableVideoFormat(const VideoFormatDesc& video) {
  if (IsVideoDisabled(video)) return false;
  return video.formatId > 0 || (video.width >= 1 && video.height != 0 && video.rowBytes != 0 && video.fourcc != 0);
}

bool HasAnyVideoProps(const VideoFormatDesc& video) {
  return video.rate > 0 || video.fourcc != 0 || (video.aspectX > 0 && video.aspectY > 0) ||
         (video.width > 0 && video.height != 0) || video.scan != kScanUnknown;
}

bool IsValidVideoRequest(const VideoFormatDesc& video) {
  constexpr int32_t kFormatBits = kFormatIdMask | kLayoutPairMask | kLayoutFullSize;
  constexpr uint32_t kLayoutBits = kLayoutPairMask | kLayoutFullSize | kLayoutAuto | kLayoutTiled;
  // Without a layout the bytes of a pixel are not known yet: no layout has more than four.
  constexpr int64_t kMostPixelBytes = 4;
  if ((video.formatId & ~kFormatBits) != 0 || (video.formatId & kFormatIdMask) > eMVF_Disabled) return false;
  if (video.fourcc != 0 && GetRowBytes(video.fourcc, 1) == 0) return false;
  if (video.width < 0 || video.width > kMaxRequestedPictureSide || video.height < -kMaxRequestedPictureSide ||
      video.height > kMaxRequestedPictureSide) {
    return false;
  }
  const int64_t rowBytes = std::max<int64_t>(
      video.rowBytes, video.fourcc ? GetRowBytes(video.fourcc, video.width) : video.width * kMostPixelBytes);
  if (rowBytes * std::max(RowCount(video), 1) > kMaxRequestedPictureBytes) return false;
  return video.scan >= kScanUnknown && video.scan <= kScanProgressive && video.aspectX >= 0 && video.aspectY >= 0 &&
         (video.rate == 0 || IsPlausibleFrameRate(video.rate)) && video.scaleType <= kScaleNone &&
         (video.layout3D & ~kLayoutBits) == 0;
}

bool IsVideoPropsSet(const VideoFormatDesc& video, bool strict) {
  return strict ? IsUsableVideoFormat(video) : HasAnyVideoProps(video);
}

bool IsBottomUpRgb(const VideoFormatDesc& video) {
  return IsRGBVideoFormat(video.fourcc) && video.fourcc != kFourccRGB8 && video.height >= 1 && video.rowBytes >= 0;
}

int GetFieldOrder(const VideoFormatDesc& video) {
  const int32_t scan = video.scan != kScanUnknown ? video.scan : GetVideoFormatScan(video.formatId);
  return scan == kScanTopFirst ? 1 : scan == kScanBottomFirst ? -1 : 0;
}

int32_t GetRowBytesForDesc(const VideoFormatDesc& video) {
  return IsPackedVideoFormat(video) ? GetRowBytes(video.fourcc, video.width) : 0;
}

int32_t GetWidthFromRowBytesForDesc(const VideoFormatDesc& video) {
  return IsPackedVideoFormat(video) ? GetWidthFromRowBytes(video.fourcc, video.rowBytes) : 0;
}

int64_t GetFrameSizeBytes(const VideoFormatDesc& video, bool recomputeRowBytes) {
  VideoFormatDesc sized = video;
  if (sized.rowBytes == 0 || sized.height == 0) NormalizeVideoProps(sized, false);
  if (recomputeRowBytes || sized.rowBytes == 0) sized.rowBytes = GetRowBytes(sized.fourcc, sized.width);
  return GetPlaneLayout(sized.fourcc, std::max(sized.rowBytes, 0), RowCount(sized)).totalBytes;
}

VideoFormatDesc MakeVideoFormatDesc(int32_t formatValue, uint32_t fourcc) {
  if (formatValue == eMVF_Custom) return {};
  if (fourcc == 0) fourcc = GetVideoFormatClass(formatValue) == kClassSd ? kFourccUYVY : kFourccHDYC;
  const ImageSize size = GetVideoFormatSize(formatValue);
  const Aspect aspect = GetVideoFormatAspect(formatValue);
  return {
      .formatId = formatValue,
      .fourcc = fourcc,
      .width = size.width,
      .height = IsRGBVideoFormat(fourcc) ? -size.height : size.height,
      .rowBytes = GetRowBytes(fourcc, size.width),
      .scan = GetVideoFormatScan(formatValue),
      .aspectX = aspect.x,
      .aspectY = aspect.y,
      .rate = GetVideoFormatRate(formatValue),
      .layout3D = Get3DFlags(formatValue),
  };
}

void RenewTableFormat(VideoFormatDesc& video) {
  // The old value may be all that tells the scan and the rate.
  if (video.scan == kScanUnknown) video.scan = GetVideoFormatScan(video.formatId);
  if (video.rate == 0) video.rate = GetVideoFormatRate(video.formatId);
  video.formatId = InferVideoFormat(video, /*strict=*/true);
}

int32_t NormalizeVideoProps(VideoFormatDesc& video, bool fromTable) {
  if (IsVideoDisabled(video)) return video.formatId;
  if (video.formatId != eMVF_Custom && GetVideoFormatRate(video.formatId) == 0) return eMVF_Custom;
  if (!HasAspect(video)) SetAspect(video, {});

  if (video.formatId == eMVF_Custom) {
    video.formatId = InferVideoFormat(video, /*strict=*/!fromTable);
  } else {
    VideoFormatDesc table = MakeVideoFormatDesc(video.formatId, video.fourcc);
    table.scaleType = video.scaleType;
    video = fromTable ? TakeFromTable(video, table) : LayOverTable(video, table);
  }
  if (video.formatId & kLayoutPairMask) video.layout3D = Get3DFlags(video.formatId);

  if (fromTable && video.width >= 1 && video.height != 0) {
    if (NormalizeScanValue(video.scan) == kScanUnknown) video.scan = kScanProgressive;
    if (video.fourcc == 0) video.fourcc = RowCount(video) > kLargestSdHeight ? kFourccHDYC : kFourccUYVY;
  }
  MakeSizeLegal(video);
  return video.formatId;
}

VideoFormatDesc CompleteVideoProps(const VideoFormatDesc& requested, const VideoFormatDesc& source) {
  VideoFormatDesc video = requested;
  if (video.fourcc == 0) video.fourcc = source.fourcc;
  if (video.scaleType == kScaleDefault) video.scaleType = source.scaleType;
  if (video.scan == kScanUnknown) video.scan = source.scan;
  if (video.width == 0 || video.height == 0) {
    video.width = source.width;
    video.height = source.height;
    video.rowBytes = GetRowBytes(video.fourcc, video.width);
  }
  if (!HasAspect(video)) SetAspect(video, AspectOf(source));
  if (!(video.rate > 0)) video.rate = source.rate;

  if (video.fourcc == 0 && video.width >= 1) {
    video.fourcc = RowCount(video) < kSmallestHdHeight ? kFourccUYVY : kFourccHDYC;
  }
  if (video.rowBytes == 0) video.rowBytes = GetRowBytesForDesc(video);
  if (!IsRGBVideoFormat(video.fourcc)) video.width &= ~1;
  return video;
}

bool VideoPropsEqual(VideoFormatDesc a, VideoFormatDesc b, VideoComparison level) {
  NormalizeVideoProps(a, false);
  NormalizeVideoProps(b, false);
  if (level != VideoComparison::kFormat) {
    return a.width == b.width && RowCount(a) == RowCount(b) &&
           (level < VideoComparison::kSizeLayout || a.fourcc == b.fourcc) &&
           (level < VideoComparison::kMemory || a.rowBytes == b.rowBytes);
  }

  const bool stretches = a.scaleType == kScaleIgnoreAspect || b.scaleType == kScaleIgnoreAspect;
  if (HasAspect(a) && HasAspect(b) && !stretches && AspectOf(a) != AspectOf(b)) return false;
  if (a.fourcc != b.fourcc || a.width != b.width || a.height != b.height || a.scan != b.scan) return false;
  if (a.formatId != eMVF_Custom && a.formatId == b.formatId) return true;
  return AreRatesEqual(a.rate, b.rate) && a.layout3D == b.layout3D && a.scaleType == b.scaleType;
}

int32_t ApplyVideoPropsOverride(VideoFormatDesc& target, const VideoFormatDesc& override) {
  int32_t changes = 0;
  const auto assign = [&changes](auto& field, auto value, VideoChange change) {
    if (std::exchange(field, value) != value) changes |= change;
  };
  assign(target.scan, OverriddenScan(target, override.scan), kChangedScan);
  if (HasAspect(override)) {
    assign(target.aspectX, override.aspectX, kChangedAspect);
    assign(target.aspectY, override.aspectY, kChangedAspect);
  }
  if (override.scaleType != kScaleDefault) assign(target.scaleType, override.scaleType, kChangedScaleType);
  if (override.rate != 0) assign(target.rate, override.rate, kChangedRate);
  if (Is32BitRgb(override.fourcc) && Is32BitRgb(target.fourcc)) assign(target.fourcc, override.fourcc, kChangedLayout);

  if (changes & (kChangedScan | kChangedRate) && !IsVideoDisabled(target)) target.formatId = eMVF_Custom;
  return changes;
}

}  // namespace drevo
