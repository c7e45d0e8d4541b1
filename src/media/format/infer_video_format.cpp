// Recognises the table format of a picture.
#include "media/format/frame_duration.h"
#include "media/format/video_format.h"

namespace drevo {
namespace {

// Where the scan is unknown, the first format of a rate wins.
constexpr VideoFormatId kHd720[] = {eMVF_HD720_5994p, eMVF_HD720_60p, eMVF_HD720_50p};
constexpr VideoFormatId kHd1080[] = {eMVF_HD1080_2398p, eMVF_HD1080_24p,   eMVF_HD1080_50i, eMVF_HD1080_25p,
                                     eMVF_HD1080_5994i, eMVF_HD1080_2997p, eMVF_HD1080_60i, eMVF_HD1080_30p,
                                     eMVF_HD1080_50p,   eMVF_HD1080_5994p, eMVF_HD1080_60p};
constexpr VideoFormatId kDci2K[] = {eMVF_2K_DCI_2398p, eMVF_2K_DCI_24p,   eMVF_2K_DCI_25p,
                                    eMVF_2K_DCI_50p,   eMVF_2K_DCI_5994p, eMVF_2K_DCI_60p};
constexpr VideoFormatId kFilm2K[] = {eMVF_2K_2398p, eMVF_2K_24p, eMVF_2K_25p};
constexpr VideoFormatId kUhd[] = {eMVF_4K_UHD_2398p, eMVF_4K_UHD_24p,   eMVF_4K_UHD_25p,   eMVF_4K_UHD_2997p,
                                  eMVF_4K_UHD_30p,   eMVF_4K_UHD_50i,   eMVF_4K_UHD_5994i, eMVF_4K_UHD_60i,
                                  eMVF_4K_UHD_50p,   eMVF_4K_UHD_5994p, eMVF_4K_UHD_60p};
constexpr VideoFormatId kDci4K[] = {eMVF_4K_DCI_2398p, eMVF_4K_DCI_24p,   eMVF_4K_DCI_25p,
                                    eMVF_4K_DCI_50p,   eMVF_4K_DCI_5994p, eMVF_4K_DCI_60p};

/// The formats of one picture size each.
constexpr std::span<const VideoFormatId> kFamilies[] = {kHd720, kHd1080, kDci2K, kFilm2K, kUhd, kDci4K};

/// SD formats differ by aspect and not by scan.
int32_t InferSd(const VideoFormatDesc& video, bool strict) {
  if (video.width != 720) return eMVF_Custom;
  const int32_t allowance = strict ? 0 : 39;
  const auto matches = [&](VideoFormatId id, int32_t fewestRows) {
    return RowCount(video) >= fewestRows && RowCount(video) <= GetVideoFormatSize(id).height + allowance &&
           AreRatesEqual(video.rate, GetVideoFormatRate(id));
  };
  const bool wide = GetDisplayAspect(video) > 1.4;
  if (matches(eMVF_PAL, 576)) return wide ? eMVF_PAL_16x9 : eMVF_PAL;
  if (matches(eMVF_NTSC, 480)) return wide ? eMVF_NTSC_16x9 : eMVF_NTSC;
  return matches(eMVF_NTSC_2398p, 480) ? eMVF_NTSC_2398p : eMVF_Custom;
}

int32_t InferAboveSd(const VideoFormatDesc& video, bool strict) {
  for (const std::span<const VideoFormatId> family : kFamilies) {
    const VideoFormatRow& row = *GetVideoFormatRow(family.front());
    const int32_t extraRows = RowCount(video) - row.size.height;
    if (video.width != row.size.width || extraRows < 0 || extraRows > (strict ? 0 : row.blanking)) continue;

    const int32_t id = MatchVideoFormatByRate(video, family);
    return id != eMVF_Custom && row.formatClass == kClassHd ? id | (video.layout3D & kLayoutPairMask) : id;
  }
  return eMVF_Custom;
}

/// A picture twice as high or as wide as a table format is a stereo pair.
int32_t InferStereoPair(const VideoFormatDesc& video) {
  VideoFormatDesc eye = video;
  eye.layout3D = 0;
  uint32_t layout = 0;
  if (video.height >= 1440 && video.width <= 2048) {
    eye.height /= 2;
    layout = kLayoutTopAndBottom | kLayoutFullSize;
  } else if (video.width >= 2560 && RowCount(video) <= 1080 &&
             video.rowBytes < int64_t{2} * GetRowBytesForDesc(video)) {
    eye.width /= 2;
    layout = kLayoutSideBySide;
  } else {
    return eMVF_Custom;
  }
  const int32_t id = InferVideoFormat(eye, /*strict=*/false);
  if (id == eMVF_Custom || id & kLayoutPairMask) return eMVF_Custom;
  return id | layout;
}

}  // namespace

int32_t MatchVideoFormatByRate(const VideoFormatDesc& video, std::span<const VideoFormatId> candidates) {
  for (const VideoFormatId id : candidates) {
    const bool scanAgrees = video.scan == kScanUnknown || video.scan == GetVideoFormatScan(id);
    if (scanAgrees && AreRatesEqual(video.rate, GetVideoFormatRate(id))) return id;
  }
  return eMVF_Custom;
}

int32_t InferVideoFormat(const VideoFormatDesc& video, bool strict) {
  if (const int32_t sd = InferSd(video, strict)) return sd;
  if (const int32_t larger = InferAboveSd(video, strict)) return larger;
  return InferStereoPair(video);
}

}  // namespace drevo
