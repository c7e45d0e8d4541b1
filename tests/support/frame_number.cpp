#include "support/frame_number.h"

#include <sstream>

namespace drevo::test {
namespace {

constexpr int kColumns = 8;
constexpr int kRows = 3;

// The check byte is a weighted sum of the two others. The offset keeps a black picture from reading as frame 0.
constexpr int kHighWeight = 13;
constexpr int kLowWeight = 7;
constexpr int kCheckOffset = 90;

/// Averages nine points around the middle of a cell, away from the edges where coding and scaling blur.
bool IsCellWhite(int column, int row, int width, int height, const std::function<int(int, int)>& lumaAt) {
  int sum = 0;
  for (const int down : {3, 4, 5}) {
    for (const int across : {3, 4, 5}) {
      sum += lumaAt((column * 8 + across) * width / (kColumns * 8), (row * 8 + down) * (height / 2) / (kRows * 8));
    }
  }
  return sum / 9 >= 128;
}

}  // namespace

int ReadFrameNumber(int width, int height, const std::function<int(int, int)>& lumaAt) {
  int rows[kRows] = {};
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      rows[row] = rows[row] << 1 | IsCellWhite(column, row, width, height, lumaAt);
    }
  }
  const auto [high, low, check] = rows;
  return check == (high * kHighWeight + low * kLowWeight + kCheckOffset) % 256 ? high << 8 | low : kNoFrameNumber;
}

int ReadFrameNumber(const LumaView& picture) {
  if (!picture.topLeft) return kNoFrameNumber;
  return ReadFrameNumber(picture.width, picture.height, [&](int x, int y) -> int {
    const uint8_t* sample = picture.topLeft + y * picture.rowBytes + x * picture.pixelBytes;
    return picture.bitDepth == 8 ? sample[0] : (sample[0] | sample[1] << 8) >> (picture.bitDepth - 8);
  });
}

std::string NumberedVideoSource(int width, int height, const std::string& rate, int firstNumber) {
  // The cells are computed as single pixels and then enlarged, which costs next to nothing at any size.
  std::ostringstream graph;
  graph << "nullsrc=s=" << kColumns << "x" << kRows << ":r=" << rate << ",format=yuv444p,geq=cb=128:cr=128:lum='"
        << "st(0,floor((N+" << firstNumber << ")/256));st(1,N+" << firstNumber << ");"
        << "st(2,ld(0)*" << kHighWeight << "+ld(1)*" << kLowWeight << "+" << kCheckOffset << ");"
        << "if(bitand(ld(Y),pow(2,7-X)),235,16)'"
        << ",scale=" << width << ":" << height / 2 << ":flags=neighbor[number];"
        << "testsrc2=s=" << width << "x" << height - height / 2 << ":r=" << rate << ",format=yuv444p[pattern];"
        << "[number][pattern]vstack,setsar=1";
  return graph.str();
}

}  // namespace drevo::test
