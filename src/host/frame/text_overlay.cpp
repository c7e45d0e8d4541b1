#include "host/frame/text_overlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text/strings.h"
#include "host/frame/overlay.h"

namespace drevo {
namespace {

// In dots. A cell is a glyph with the space before and around it.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;
constexpr int kCellWidth = kGlyphWidth + 1;
constexpr int kCellHeight = kGlyphHeight + 2;

/// The rows of a picture for each pixel of a dot, at a scale of 1.
constexpr double kRowsPerDotPixel = 540;

constexpr uint32_t kInk = 0xFFFFFFFF;
constexpr uint32_t kBox = 0xB0000000;

/// From ' ' to '~'. A byte is a row, the highest the top one; bit 4 is the left dot. The last row is for descenders.
// clang-format off
constexpr uint64_t kGlyphs[] = {
    0x0000000000000000, 0x0404040404000400, 0x0A0A000000000000, 0x000A1F0A0A1F0A00,  //   ! " #
    0x040F140E051E0400, 0x1919020408131300, 0x0814140815120D00, 0x0404000000000000,  // $ % & '
    0x0204080808040200, 0x0804020202040800, 0x00150E1F0E150000, 0x0004041F04040000,  // ( ) * +
    0x0000000000040408, 0x0000000E00000000, 0x0000000000000400, 0x0102020408081000,  // , - . /
    0x0E11131519110E00, 0x040C140404041F00, 0x0E11010608101F00, 0x0E11010601110E00,  // 0 1 2 3
    0x1212121F02020200, 0x1F10101E01011E00, 0x0E10101E11110E00, 0x1F01020404040400,  // 4 5 6 7
    0x0E11110E11110E00, 0x0E11110F01010E00, 0x0000040000040000, 0x0000040000040408,  // 8 9 : ;
    0x0002040804020000, 0x00001F001F000000, 0x0008040204080000, 0x0E11010604000400,  // < = > ?
    0x0E11171517100E00, 0x040A11111F111100, 0x1E11111E11111E00, 0x0F10101010100F00,  // @ A B C
    0x1E11111111111E00, 0x1F10101E10101F00, 0x1F10101E10101000, 0x0F10101311110F00,  // D E F G
    0x1111111F11111100, 0x0E04040404040E00, 0x0101010101110E00, 0x1112141814121100,  // H I J K
    0x1010101010101F00, 0x111B151511111100, 0x1119191513131100, 0x0E11111111110E00,  // L M N O
    0x1E11111E10101000, 0x0E11111111150E01, 0x1E11111E12111100, 0x0F10100E01011E00,  // P Q R S
    0x1F04040404040400, 0x1111111111110E00, 0x1111110A0A040400, 0x11111115151B1100,  // T U V W
    0x11110A040A111100, 0x11110A0404040400, 0x1F01020408101F00, 0x0E08080808080E00,  // X Y Z [
    0x1008080402020100, 0x0E02020202020E00, 0x040A110000000000, 0x000000000000001F,  // backslash ] ^ _
    0x0804000000000000, 0x00000E010F110F00, 0x10101E1111111E00, 0x00000F1010100F00,  // ` a b c
    0x01010F1111110F00, 0x00000E111F100F00, 0x06081E0808080800, 0x00000F11110F010E,  // d e f g
    0x10101E1111111100, 0x04000C0404040E00, 0x020006020202020C, 0x101012141C121100,  // h i j k
    0x0C04040404040600, 0x00001E1515151500, 0x00001E1111111100, 0x00000E1111110E00,  // l m n o
    0x00001E11111E1010, 0x00000F11110F0101, 0x0000171810101000, 0x00000F100E011E00,  // p q r s
    0x08081E0808080600, 0x0000111111110F00, 0x000011110A0A0400, 0x0000111115150A00,  // t u v w
    0x0000110A040A1100, 0x00001111110F010E, 0x00001F0204081F00, 0x0604040804040600,  // x y z {
    0x0404040404040400, 0x0C04040204040C00, 0x0000081502000000,                      // | } ~
};
// clang-format on
static_assert(std::size(kGlyphs) == '~' - ' ' + 1);

/// Whether the dot at `x`, `y` of a line's row of cells is ink.
bool IsInk(std::u16string_view line, int32_t x, int32_t y) {
  const size_t cell = x / kCellWidth;
  const int32_t column = x % kCellWidth - 1;
  const int32_t row = y - 1;
  if (cell >= line.size() || column < 0 || row < 0 || row >= kGlyphHeight) return false;

  const char16_t character = line[cell] > u'~' ? u'?' : std::max(line[cell], u' ');
  return kGlyphs[character - u' '] >> (8 * (kGlyphHeight - 1 - row) + kGlyphWidth - 1 - column) & 1;
}

}  // namespace

void DrawTextOverlay(const PictureView& picture, std::u16string_view text, double scale) {
  const std::vector<std::u16string> lines = SplitBySubstringToArray(text, u"\n");
  if (lines.empty()) return;
  const int64_t dotsAcross = std::ssize(std::ranges::max(lines, {}, &std::u16string::size)) * kCellWidth + 1;
  const int64_t dotsDown = std::ssize(lines) * kCellHeight;
  const int64_t wanted = std::llround(scale * picture.rows / kRowsPerDotPixel);
  const auto dot = static_cast<int32_t>(
      std::max<int64_t>(1, std::min({wanted, picture.width / dotsAcross, picture.rows / dotsDown})));

  const auto width = static_cast<int32_t>(std::min<int64_t>(dotsAcross * dot, picture.width));
  const auto rows = static_cast<int32_t>(std::min<int64_t>(dotsDown * dot, picture.rows));
  std::vector<uint32_t> pixels(width);
  // One row of dots is drawn as an image whose rows all are the same memory.
  for (int32_t y = 0; y < rows / dot; ++y) {
    for (int32_t x = 0; x < width; ++x)
      pixels[x] = IsInk(lines[y / kCellHeight], x / dot, y % kCellHeight) ? kInk : kBox;
    const PictureView dots{kFourccARGB32, reinterpret_cast<uint8_t*>(pixels.data()), 0, width, dot};
    DrawOverlay(picture, dots, (picture.width - width) / 2, (picture.rows - rows) / 2 + y * dot, 1);
  }
}

}  // namespace drevo
