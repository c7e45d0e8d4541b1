// The waveform in which standard-definition video carries two caption bytes on a line of the picture: seven cycles of
// clock, the start bits 0 0 1, and sixteen data bits with the lowest first.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "captions/data/caption_data.h"

namespace drevo {

class MLine21Codec {
 public:
  static constexpr size_t kPixels = 720;
  static constexpr size_t kDefaultStartOffset = 7;
  /// As they were sent, parity included.
  using BytePair = std::array<uint8_t, 2>;
  using UyvyLine = std::array<uint8_t, 2 * kPixels>;

  /// Each answers nothing for a line without the waveform, or of fewer than 720 pixels.
  static std::optional<BytePair> DecodeUyvyLine(std::span<const uint8_t> line);
  static std::optional<BytePair> DecodeYuyvLine(std::span<const uint8_t> line);
  static std::optional<BytePair> DecodeLumaLine(std::span<const uint8_t> line);

  MLine21Codec() { InitLine(kDefaultStartOffset); }

  /// Moves the waveform `startOffset` pixels to the right. What then passes the end of the line is cut off.
  void InitLine(size_t startOffset);
  /// The line lasts until the next call.
  const UyvyLine& EncodeLine(BytePair bytes);

 private:
  /// Both write at `pixel` and move it on.
  void Write(size_t& pixel, std::span<const uint8_t> luma);
  void WriteBit(size_t& pixel, bool before, bool bit, size_t length);

  UyvyLine line_;
  size_t dataPosition_ = 0;
};

/// The bytes on the first pair of rows that has any, in the blanking of a 525-line picture of 8-bit 4:2:2. A field
/// without the waveform gives 0xFF twice.
std::optional<Cc608Pairs> FindLine21Pairs(const VideoFormatDesc& video, std::span<const uint8_t> picture);

}  // namespace drevo
