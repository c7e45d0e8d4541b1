/*
 * Mirrors a packed picture in place by the size of its pixels, then repairs what that disturbs.
 * From left to right, 4:2:2 is handled as 16-bit units, so its chroma bytes are put back
 * afterwards; upside down, an interlaced picture is shifted by one row. The layout is checked
 * before any byte changes, and a turn that would move nothing returns early with S_OK.
 */
#include "media/picture/mirror.h"

#include <algorithm>
#include <cstring>

#include "media/format/video_format.h"
#include "primitives/image/pixel/channels.h"
#include "primitives/image/pixel/mirror.h"

namespace drevo {
namespace {

/// Mirroring 4:2:2 as 16-bit units exchanges the two chroma bytes of each pair; this puts them back.
void RestoreChromaOrder(uint8_t* data, const VideoFormatDesc& video) {
  // YUY2 stored as Y0 Cb Y1 Cr comes out of the mirror as Y1 Cr Y0 Cb; exchanging bytes 1 and 3
  // gives Y1 Cb Y0 Cr.
  constexpr int32_t kLumaFirst[] = {0, 3, 2, 1};
  constexpr int32_t kChromaFirst[] = {2, 1, 0, 3};
  const bool lumaFirst = video.fourcc == kFourccYUY2 || video.fourcc == kFourccYVYU;
  ReorderImageChannels_8u_C4(data, video.rowBytes, {video.width / 2, RowCount(video)},
                             lumaFirst ? kLumaFirst : kChromaFirst);
}

/// For the layouts that no primitive mirrors: single bytes, and v210, whose rows stay as they are.
void MirrorRowsAndBytes(uint8_t* data, const VideoFormatDesc& video, MirrorAxis axis) {
  const size_t rowBytes = video.rowBytes;
  const size_t totalBytes = rowBytes * RowCount(video);
  if (axis != MirrorAxis::kVertical) FlipRowsVertically(data, totalBytes, rowBytes);
  // v210 gets no further than this, because MirrorFrame refuses it from left to right.
  if (axis == MirrorAxis::kHorizontal) return;
  for (uint8_t* row = data; row != data + totalBytes; row += rowBytes) std::reverse(row, row + video.width);
}

void MirrorPixels(uint8_t* data, const VideoFormatDesc& video, MirrorAxis axis) {
  const ImageSize size{video.width, RowCount(video)};
  switch (GetBitsPerPixel(video.fourcc)) {
    case 32: MirrorImage_8u_C4(data, video.rowBytes, size, axis); break;
    case 24: MirrorImage_8u_C3(data, video.rowBytes, size, axis); break;
    case 16: MirrorImage_16u_C1(reinterpret_cast<uint16_t*>(data), video.rowBytes, size, axis); break;
    default: MirrorRowsAndBytes(data, video, axis); break;
  }
}

}  // namespace

HRESULT MirrorFrame(uint8_t* data, const VideoFormatDesc& video, MirrorMode mode) {
  if (!IsPackedVideoFormat(video) && !IsRGBVideoFormat(video.fourcc) && video.fourcc != kFourccIYU2) return E_NOTIMPL;
  if (video.fourcc == kFourccV210 && mode & kMirrorLeftRight) return E_NOTIMPL;
  if (!data || video.rowBytes < 1) return E_INVALIDARG;

  const bool columns = mode & kMirrorLeftRight && video.width > 1;
  const bool rows = mode & kMirrorUpsideDown && RowCount(video) > 1;
  if (!columns && !rows) return S_OK;

  MirrorPixels(data, video, !rows ? MirrorAxis::kVertical : !columns ? MirrorAxis::kHorizontal : MirrorAxis::kBoth);
  if (columns && IsPacked422(video.fourcc)) RestoreChromaOrder(data, video);
  // With an even number of rows the flip puts each row into the other field: rows 0 to 5 become 5
  // 4 3 2 1 0, and the shift makes them 4 3 2 1 0 0.
  if (rows && IsInterlaced(video)) ShiftUpOneRow(data, video);
  return S_OK;
}

void ShiftUpOneRow(uint8_t* data, const VideoFormatDesc& video) {
  const int64_t bytes = GetFrameSizeBytes(video) - video.rowBytes;
  if (video.rowBytes > 0 && bytes > 0) std::memmove(data, data + video.rowBytes, bytes);
}

void FlipRowsVertically(uint8_t* data, size_t totalBytes, size_t rowBytes) {
  // An incomplete row at the end stays: 22 bytes in rows of 4 make 5 rows, of which the middle one
  // keeps its place too.
  const size_t rows = rowBytes ? totalBytes / rowBytes : 0;
  for (size_t row = 0; row < rows / 2; ++row) {
    uint8_t* upper = data + row * rowBytes;
    std::swap_ranges(upper, upper + rowBytes, data + (rows - 1 - row) * rowBytes);
  }
}

}  // namespace drevo
