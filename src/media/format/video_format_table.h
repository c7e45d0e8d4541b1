// The table of broadcast formats. A "format value" is a table id in the low byte with stereo layout bits above it.
#pragma once

#include <span>
#include <string_view>

#include "media/format/aspect.h"
#include "primitives/types.h"

namespace drevo {

inline constexpr int32_t kFormatIdMask = 0xFF;
inline constexpr uint32_t kLayoutPairMask = kLayoutSideBySide | kLayoutTopAndBottom;

enum VideoFormatClass : int32_t {
  kClassNone = -1,
  kClassSd = 0,
  kClassHd = 1,
  kClass2K = 2,
  kClass4K = 4,
  kClass4KHighRate = 8,  ///< Above 30 frames a second.
};

struct VideoFormatRow {
  VideoFormatId id;
  std::u16string_view shortName;
  std::u16string_view enumName;
  int32_t rateNum;  ///< Frames, not fields.
  int32_t rateDen;
  Scan scan;
  ImageSize size;
  Aspect aspect;
  VideoFormatClass formatClass;
  int32_t blanking;  ///< The lines that a picture may carry beyond its active height.
};

/// All rows, in the order of their ids.
std::span<const VideoFormatRow> VideoFormatTable();

/// Null for anything but an id.
const VideoFormatRow* GetVideoFormatRow(int32_t id);

/// The id of the row with exactly this short or enumerator name.
int32_t FindVideoFormat(std::u16string_view name, int32_t fallback = eMVF_Custom);

// These take a format value, and answer as for `eMVF_Custom` when it has no row.
double GetVideoFormatRate(int32_t formatValue);
int32_t GetVideoFormatScan(int32_t formatValue);
/// Doubled in one direction for a full-size stereo pair.
ImageSize GetVideoFormatSize(int32_t formatValue);
Aspect GetVideoFormatAspect(int32_t formatValue);
VideoFormatClass GetVideoFormatClass(int32_t formatValue);
int32_t GetVideoFormatBlanking(int32_t formatValue);

constexpr uint32_t Get3DFlags(int32_t formatValue) { return formatValue & (kLayoutPairMask | kLayoutFullSize); }

constexpr int32_t NormalizeScanValue(int32_t scan) {
  return scan >= kScanTopFirst && scan <= kScanProgressive ? scan : kScanUnknown;
}

}  // namespace drevo
