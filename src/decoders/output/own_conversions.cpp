/*
 * Holds the table of direct conversions to packed formats and the small adapters that fit each
 * image primitive to the common Slice signature. FindOwnConversion picks a row by pixel format;
 * the caller then cuts the picture into slices that respect the row's cell and calls its function.
 * The adapters keep no state and write only to the slice's output, never to the decoder's planes.
 */
#include "decoders/output/own_conversions.h"

#include <algorithm>
#include <vector>

#include "drevo/records.h"
#include "primitives/image/pixel/channels.h"
#include "primitives/image/pixel/copy.h"
#include "primitives/vector/ycbcr.h"

namespace drevo {
namespace {

/// The primitives for 4:2:0 and 4:1:1 take Cr before Cb.
Slice WithChromaExchanged(Slice slice) {
  // The slice came by value, so the caller's plane order stays as it was.
  std::swap(slice.planes[1], slice.planes[2]);
  std::swap(slice.steps[1], slice.steps[2]);
  return slice;
}

// Only the pointer type changes; steps remain in bytes, so step to a row before the cast and not
// after it.
const uint16_t* AsWords(const uint8_t* plane) { return reinterpret_cast<const uint16_t*>(plane); }

template <int kPixelBytes>
void CopyRows(const Slice& s) {
  CopyImage_8u_C1(s.planes[0], s.steps[0], s.out, s.outStep, {s.size.width * kPixelBytes, s.size.height});
}

void Planar420ToUyvy(const Slice& slice) {
  const Slice s = WithChromaExchanged(slice);
  ConvertPlanar420ToPacked422_8u(s.planes, s.steps, s.out, s.outStep, s.size);
}

void Planar411ToUyvy(const Slice& slice) {
  const Slice s = WithChromaExchanged(slice);
  ConvertPlanar411ToPacked422_8u(s.planes, s.steps, s.out, s.outStep, s.size);
  // The first call leaves YUYV in the output, and this one swaps its bytes in place. That second
  // pass is why the table marks the row as revisiting.
  ConvertYuyvToUyvy_8u(s.out, s.outStep, s.out, s.outStep, s.size);
}

void Planar422ToYuyv(const Slice& s) { ConvertPlanar422ToYuyv_8u(s.planes, s.steps, s.out, s.outStep, s.size); }

void Planar422ToUyvy(const Slice& s) { ConvertPlanar422ToUyvy_8u(s.planes, s.steps, s.out, s.outStep, s.size); }

void TenBit422ToUyvy(const Slice& s) {
  const uint16_t* const planes[] = {AsWords(s.planes[0]), AsWords(s.planes[1]), AsWords(s.planes[2])};
  ConvertPlanar422ToUyvy_10u8u(planes, s.steps, s.out, s.outStep, s.size);
}

void Nv12ToUyvy(const Slice& s) {
  ConvertNv12ToUyvy_8u(s.planes[0], s.steps[0], s.planes[1], s.steps[1], s.out, s.outStep, s.size);
}

void BgrToRgb32(const Slice& s) {
  CopyImage_8u_C3AC4(s.planes[0], s.steps[0], s.out, s.outStep, s.size);
  // The source has no alpha, so a second pass, begun three bytes in, sets each pixel's fourth byte
  // to 255.
  FillImageChannel_8u_C4(UINT8_MAX, s.out + 3, s.outStep, s.size);
}

void RgbaToArgb32(const Slice& s) {
  // Entry n names the source channel for byte n, so R, G, B, A becomes B, G, R, A. The pixels are
  // copied first because the reordering works in place.
  constexpr int32_t kBlueFirst[] = {2, 1, 0, 3};
  CopyRows<4>(s);
  ReorderImageChannels_8u_C4(s.out, s.outStep, s.size, kBlueFirst);
}

void Rgb555ToYuyv(const Slice& s) {
  ConvertRgb555ToYuyv_8u(AsWords(s.planes[0]), s.steps[0], s.out, s.outStep, s.size);
}

void Rgb565ToYuyv(const Slice& s) {
  // Red and green move down one bit and the mask removes green's lowest: pure green 0x07E0 becomes
  // 0x03E0, pure red 0xF800 becomes 0x7C00, and blue stays put.
  const auto dropLowGreenBit = [](uint16_t pixel) { return (pixel >> 1 & 0x7FE0) | (pixel & 0x1F); };
  std::vector<uint16_t> row(s.size.width);
  for (ptrdiff_t y = 0; y < s.size.height; ++y) {
    const uint16_t* in = AsWords(s.planes[0] + y * s.steps[0]);
    std::transform(in, in + row.size(), row.begin(), dropLowGreenBit);
    // Only one row is passed at a time, so the source step given here never leads to another row
    // of the buffer.
    ConvertRgb555ToYuyv_8u(row.data(), s.steps[0], s.out + y * s.outStep, s.outStep, {s.size.width, 1});
  }
}

// A pixel format's first row is its usual one.
constexpr OwnConversion kConversions[] = {
    {AV_PIX_FMT_YUV420P, kFourccUYVY, {2, 2}, Planar420ToUyvy, false, 220},
    {AV_PIX_FMT_YUV422P, kFourccYUY2, {2, 1}, Planar422ToYuyv, false, 219},
    {AV_PIX_FMT_YUV422P, kFourccHDYC, {2, 1}, Planar422ToUyvy, false, 219},
    {AV_PIX_FMT_YUV422P10LE, kFourccHDYC, {2, 1}, TenBit422ToUyvy},
    {AV_PIX_FMT_YUV411P, kFourccUYVY, {4, 1}, Planar411ToUyvy, true},
    {AV_PIX_FMT_NV12, kFourccUYVY, {2, 2}, Nv12ToUyvy},
    {AV_PIX_FMT_YUYV422, kFourccYUY2, {2, 1}, CopyRows<2>},
    {AV_PIX_FMT_UYVY422, kFourccUYVY, {2, 1}, CopyRows<2>},
    {AV_PIX_FMT_RGB555LE, kFourccYUY2, {2, 1}, Rgb555ToYuyv},
    {AV_PIX_FMT_RGB565LE, kFourccYUY2, {2, 1}, Rgb565ToYuyv},
    {AV_PIX_FMT_BGR24, kFourccRGB32, {1, 1}, BgrToRgb32, true},
    {AV_PIX_FMT_RGBA, kFourccARGB32, {1, 1}, RgbaToArgb32, true},
    {AV_PIX_FMT_BGRA, kFourccARGB32, {1, 1}, CopyRows<4>},
};

}  // namespace

const OwnConversion* FindOwnConversion(AVPixelFormat source, bool hdyc) {
  const OwnConversion* found = nullptr;
  for (const OwnConversion& conversion : kConversions) {
    // The first match stands unless a later row gives HDYC and that is wanted: YUV422P yields YUY2
    // by default and HDYC with `hdyc`. A format with a single row gets it either way, so 10-bit
    // 4:2:2 comes out as HDYC even without the flag.
    if (conversion.source == source && (!found || (hdyc && conversion.fourcc == kFourccHDYC))) found = &conversion;
  }
  return found;
}

}  // namespace drevo
