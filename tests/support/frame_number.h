// The number that test clips paint into each picture, so that a wrong frame cannot pass for the right one.
//
// The upper half of the picture is three rows of eight black or white cells: the number's two bytes and a check byte.
// The cells scale with the picture and outlast lossy coding. A picture that is blank, mirrored, upside down or pieced
// together from two frames fails the check, bar one chance in 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace drevo::test {

inline constexpr int kNoFrameNumber = -1;

/// Where the brightness of a picture lies in memory. For UYVY that is `{data + 1, width, height, rowBytes, 2}`; for
/// RGB any one channel will do, as in `{data + 1, width, height, rowBytes, 4}`.
struct LumaView {
  const uint8_t* topLeft = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t rowBytes = 0;  ///< Negative for a picture that is stored bottom-up.
  int pixelBytes = 1;
  int bitDepth = 8;  ///< Above 8, samples are little-endian 16-bit words.
};

/// The painted number, 0 to 65535, or `kNoFrameNumber`. The picture has at least 16 by 12 pixels.
int ReadFrameNumber(const LumaView& picture);

/// The same for any other layout: `lumaAt(x, y)` is 0 to 255.
int ReadFrameNumber(int width, int height, const std::function<int(int x, int y)>& lumaAt);

/// An endless source for `ffmpeg -f lavfi -i`: numbered pictures above a moving colour pattern, in yuv444p.
std::string NumberedVideoSource(int width, int height, const std::string& rate, int firstNumber = 0);

}  // namespace drevo::test
