// Reading, completing and comparing video format descriptors.
#pragma once

#include <span>

#include "media/format/aspect.h"
#include "media/format/pixel_layout.h"
#include "media/format/video_format_table.h"

namespace drevo {

/// The largest picture that a request may ask for: 8K and more, but not so much that one frame could starve the host.
inline constexpr int32_t kMaxRequestedPictureSide = 16384;
inline constexpr int64_t kMaxRequestedPictureBytes = int64_t{256} << 20;

/// The height without its sign.
constexpr int32_t RowCount(const VideoFormatDesc& video) {
  return video.height >= 0 ? video.height : video.height == INT32_MIN ? INT32_MAX : -video.height;
}

constexpr bool IsVideoDisabled(const VideoFormatDesc& video) { return video.formatId == eMVF_Disabled; }
/// Whether it describes a picture: by a table format, or by size, row bytes and layout.
bool IsUsableVideoFormat(const VideoFormatDesc& video);
/// Whether it says anything at all.
bool HasAnyVideoProps(const VideoFormatDesc& video);
/// Whether a request asks only for what can be: each field is left at zero or names what records.h defines, and the
/// picture is no larger than kMaxRequestedPictureSide on a side and kMaxRequestedPictureBytes in all.
bool IsValidVideoRequest(const VideoFormatDesc& video);
bool IsVideoPropsSet(const VideoFormatDesc& video, bool strict);

inline bool IsPackedVideoFormat(const VideoFormatDesc& video) { return IsPackedFourcc(video.fourcc); }
/// Whether the first row in memory is the lowest of the picture. Never for RGB8.
bool IsBottomUpRgb(const VideoFormatDesc& video);

/// 1 for top field first, -1 for bottom field first, else 0. An unknown scan is taken from the table.
int GetFieldOrder(const VideoFormatDesc& video);
inline bool IsInterlaced(const VideoFormatDesc& video) { return GetFieldOrder(video) != 0; }

/// Both are 0 unless the layout is packed.
int32_t GetRowBytesForDesc(const VideoFormatDesc& video);
int32_t GetWidthFromRowBytesForDesc(const VideoFormatDesc& video);

/// The bytes of all planes. With `recomputeRowBytes`, for rows without padding.
int64_t GetFrameSizeBytes(const VideoFormatDesc& video, bool recomputeRowBytes = false);

/// The picture of a table format; RGB is top-down. The layout defaults to UYVY for SD and to HDYC otherwise.
VideoFormatDesc MakeVideoFormatDesc(int32_t formatValue, uint32_t fourcc = 0);

/// The first of the ids whose rate and scan agree with `video`; else `eMVF_Custom`.
int32_t MatchVideoFormatByRate(const VideoFormatDesc& video, std::span<const VideoFormatId> candidates);

/// The format value of a picture of this size, rate and scan. Unless `strict`, it may carry blanking lines.
int32_t InferVideoFormat(const VideoFormatDesc& video, bool strict);

/// For a picture whose size has changed: replaces the format value by that of the new size.
void RenewTableFormat(VideoFormatDesc& video);

/// Fills in what follows from the fields that are set, and makes width, height and row bytes legal for the layout. With
/// `fromTable`, a table format defines the picture; without, the descriptor's own values win. Answers the `formatId`,
/// or `eMVF_Custom` with nothing changed when that has no row.
int32_t NormalizeVideoProps(VideoFormatDesc& video, bool fromTable);

/// `requested` with its unset fields taken from `source`.
VideoFormatDesc CompleteVideoProps(const VideoFormatDesc& requested, const VideoFormatDesc& source);

enum class VideoComparison {
  kFormat,      ///< No conversion is needed from one to the other.
  kSize,        ///< Width and number of rows.
  kSizeLayout,  ///< And the pixel layout.
  kMemory,      ///< And the row bytes.
};
bool VideoPropsEqual(VideoFormatDesc a, VideoFormatDesc b, VideoComparison level = VideoComparison::kFormat);

// Instructions in the `scan` of an override.
inline constexpr int32_t kScanInverse = 4;  ///< Exchange the field order.
inline constexpr int32_t kScanField = 5;    ///< Top field first, whatever the rate.

enum VideoChange : int32_t {
  kChangedScan = 1,
  kChangedAspect = 2,
  kChangedScaleType = 4,
  kChangedRate = 8,
  kChangedLayout = 16,
};

/// Relabels `target` with the part of `override` that needs no pixel work. Answers the `VideoChange` bits.
int32_t ApplyVideoPropsOverride(VideoFormatDesc& target, const VideoFormatDesc& override);

}  // namespace drevo
