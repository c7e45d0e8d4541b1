/*
 * Builds an H.264 byte stream bit by bit: a sequence and a picture parameter set, then one slice
 * unit for each picture. Fields gather as single bits, then go out as bytes behind a start code.
 * Parameter sets and slices must be given the same order type, since it decides which order fields
 * a slice header holds.
 */
#include "hardware/h264_writer.h"

#include <bit>
#include <cctype>

namespace drevo::test {
namespace {

class UnitWriter {
 public:
  explicit UnitWriter(uint8_t header) { U(8, header); }

  UnitWriter& U(int count, uint32_t value) {
    while (count-- > 0) bits_.push_back(value >> count & 1);
    return *this;
  }
  // Exp-Golomb: value + 1, led by one zero fewer than it has bits. For 3 that is 4, three bits
  // wide, so five bits go out: 00100.
  UnitWriter& Ue(uint32_t value) { return U(2 * std::bit_width(value + 1) - 1, value + 1); }
  UnitWriter& Se(int value) { return Ue(value > 0 ? 2 * value - 1 : -2 * value); }

  /// A flag that tells whether there are codes, then the codes and `end`.
  void Commands(const std::vector<uint32_t>& codes, uint32_t end) {
    U(1, !codes.empty());
    for (const uint32_t code : codes) Ue(code);
    if (!codes.empty()) Ue(end);
  }

  void AppendTo(Bytes& stream) {
    // The size is read after the stop bit is in: 13 bits get three zeros.
    U(1, 1).U(-bits_.size() % 8, 0);
    stream.insert(stream.end(), {0, 0, 0, 1});
    for (size_t at = 0; at < bits_.size(); at += 8) {
      uint8_t byte = 0;
      for (size_t i = 0; i < 8; ++i) byte = byte << 1 | bits_[at + i];
      // Keeps the payload from looking like a start code: 0 0 1 goes out as 0 0 3 1.
      if (byte <= 3 && stream.end()[-1] == 0 && stream.end()[-2] == 0) stream.push_back(3);
      stream.push_back(byte);
    }
  }

 private:
  Bytes bits_;
};

void WriteParameterSets(uint32_t orderType, uint32_t references, Bytes& stream) {
  UnitWriter sps(0x67);
  sps.U(8, 100).U(8, 0).U(8, 40).Ue(0).Ue(1).Ue(0).Ue(0).U(1, 0);
  // Deltas count from 8: 4 makes the first entry 12, and -12 then gives 0, which repeats 12 to the
  // end. A first delta of -8 gives 0 at once, which picks the default.
  sps.U(1, 1).U(1, 1).Se(4).Se(-12).U(2, 0).U(1, 1).Se(-8).U(4, 0);  // One own list, one default, the rest inherited.
  sps.Ue(0).Ue(orderType);
  // Makes the order count five bits wide, as WriteSlice writes it.
  if (orderType == 0) sps.Ue(1);
  if (orderType == 1) sps.U(1, 0).Se(-3).Se(1).Ue(2).Se(4).Se(6);
  sps.Ue(references).U(1, 0).Ue(3).Ue(1).U(1, 0).U(1, 0).U(1, 1).U(2, 0).AppendTo(stream);

  UnitWriter pps(0x68);
  pps.Ue(0).Ue(0).U(2, 0).Ue(0).Ue(0).Ue(0).U(1, 0).U(2, 1).Se(0).Se(0).Se(0).U(3, 0);
  pps.U(1, 1).U(1, 1).U(1, 0).U(1, 1).Se(2).Se(-10).U(6, 0).Se(2).AppendTo(
      stream);  // Falls back on the sequence's lists.
}

void WriteSlice(const WrittenPicture& picture, uint32_t orderType, Bytes& stream) {
  const bool isReference = std::isupper(picture.kind);
  const int lists = std::toupper(picture.kind) == 'B' ? 2 : std::toupper(picture.kind) == 'P';
  UnitWriter slice((isReference ? 0x40 : 0) | (picture.kind == 'D' ? 5 : 1));
  // The slice type becomes 5 for P, 6 for B and 7 for the intra kinds.
  slice.Ue(picture.firstMb)
      .Ue(lists == 0 ? 7 : 4 + lists)
      .Ue(0)
      .U(4, picture.frameNum)
      .U(1, picture.structure != h264::kFrame);
  if (picture.structure != h264::kFrame) slice.U(1, picture.structure == h264::kBottomField);
  if (picture.kind == 'D') slice.Ue(0);
  if (orderType == 0) slice.U(5, picture.order);
  if (orderType == 1) slice.Se(0);

  if (lists == 2) slice.U(1, 1);
  if (lists > 0) slice.U(1, 1);
  for (int list = 0; list < lists; ++list) slice.Ue(picture.activeReferences - 1);
  if (lists > 0) slice.Commands(picture.modifications, 3);
  if (lists == 2) {
    slice.U(1, 0).Ue(5).Ue(4);
    // One run serves both lists, which have the same length.
    for (uint32_t i = 0; i < 2 * picture.activeReferences; ++i)
      slice.U(1, 1).Se(20 + i).Se(-1).U(1, 1).Se(9).Se(1).Se(8).Se(i);
  }
  if (picture.kind == 'D') slice.U(2, 0);
  if (picture.kind != 'D' && isReference) slice.Commands(picture.marking, 0);
  slice.Se(-2).U(24, 0xA5A5A5).AppendTo(stream);
}

}  // namespace

Bytes WriteH264(const std::vector<WrittenPicture>& pictures, uint32_t orderType, uint32_t references) {
  Bytes stream;
  WriteParameterSets(orderType, references, stream);
  for (const WrittenPicture& picture : pictures) WriteSlice(picture, orderType, stream);
  return stream;
}

}  // namespace drevo::test
