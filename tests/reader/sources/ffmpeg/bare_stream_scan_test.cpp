// Counting the pictures of H.264 and HEVC without a container from the headers of their units, and the places where
// a decoder can start.

#include "reader/sources/ffmpeg/bare_stream_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace drevo {
namespace {

using Bytes = std::vector<uint8_t>;

/// Writes the bits of a unit's payload, and frames it as a stream does.
class UnitWriter {
 public:
  UnitWriter& Bits(uint32_t value, int count) {
    while (count-- > 0) Bit(value >> count & 1);
    return *this;
  }
  UnitWriter& Bit(bool bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
    return *this;
  }
  /// ue(v).
  UnitWriter& Ue(uint32_t value) {
    const uint64_t code = uint64_t{value} + 1;
    int length = 0;
    while (code >> (length + 1)) ++length;
    Bits(0, length);
    return Bits(static_cast<uint32_t>(code), length + 1);
  }

  /// The header bytes, the payload with its stop bit and emulation prevention, behind a four-byte start code.
  Bytes Framed(const Bytes& header) {
    Bit(true);
    used_ = 0;
    Bytes framed = {0, 0, 0, 1};
    framed.insert(framed.end(), header.begin(), header.end());
    int zeros = 0;
    for (const uint8_t byte : bytes_) {
      if (zeros == 2 && byte <= 3) {
        framed.push_back(3);
        zeros = 0;
      }
      framed.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return framed;
  }

 private:
  Bytes bytes_;
  int used_ = 0;
};

constexpr int kLog2MaxFrameNum = 16;

/// Baseline, with frames that may be coded as fields.
Bytes H264Sps() {
  return UnitWriter()
      .Bits(66, 8)
      .Bits(0, 8)
      .Bits(30, 8)
      .Ue(0)                     // seq_parameter_set_id
      .Ue(kLog2MaxFrameNum - 4)  // log2_max_frame_num_minus4
      .Ue(2)                     // pic_order_cnt_type
      .Ue(1)                     // max_num_ref_frames
      .Bit(false)                // gaps_in_frame_num_value_allowed_flag
      .Ue(9)                     // pic_width_in_mbs_minus1
      .Ue(5)                     // pic_height_in_map_units_minus1
      .Bit(false)                // frame_mbs_only_flag
      .Bit(false)                // mb_adaptive_frame_field_flag
      .Bit(true)                 // direct_8x8_inference_flag
      .Bit(false)                // frame_cropping_flag
      .Bit(false)                // vui_parameters_present_flag
      .Framed({0x67});
}

/// Its id is large, so that in a P slice of frame number 0 the field's flags follow two zero bytes, behind the byte of
/// emulation prevention.
constexpr uint32_t kPpsId = 255;

Bytes H264Pps() { return UnitWriter().Ue(kPpsId).Ue(0).Bits(0, 16).Framed({0x68}); }

enum class Coded { kFrame, kTop, kBottom };

Bytes H264Slice(bool idr, uint32_t frameNum, Coded coded, uint32_t firstMb = 0) {
  UnitWriter writer;
  writer.Ue(firstMb).Ue(idr ? 7 : 5).Ue(kPpsId).Bits(frameNum, kLog2MaxFrameNum).Bit(coded != Coded::kFrame);
  if (coded != Coded::kFrame) writer.Bit(coded == Coded::kBottom);
  writer.Bits(0xA5A5, 16);
  return writer.Framed({static_cast<uint8_t>(idr ? 0x65 : 0x41)});
}

Bytes HevcUnit(uint32_t type, bool firstSlice = true) {
  UnitWriter writer;
  writer.Bit(firstSlice).Bits(0x5A5A, 16);
  return writer.Framed({static_cast<uint8_t>(type << 1), 1});
}

/// Joins units, and notes where each begins.
struct Stream {
  Stream& Add(const Bytes& unit) {
    starts.push_back(static_cast<int64_t>(bytes.size()));
    bytes.insert(bytes.end(), unit.begin(), unit.end());
    return *this;
  }
  Bytes bytes;
  std::vector<int64_t> starts;
};

/// Fed whole, and in pieces of `piece` bytes that keep what each feed leaves.
BareStreamPictures Count(const Bytes& bytes, BareCoding coding, size_t piece = SIZE_MAX) {
  BarePictureCounter counter(coding);
  Bytes pending;
  int64_t offset = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t take = std::min(piece, bytes.size() - at);
    pending.insert(pending.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                   bytes.begin() + static_cast<ptrdiff_t>(at + take));
    at += take;
    const size_t used = FeedUnits(pending, offset, at == bytes.size(), counter);
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(used));
    offset += static_cast<int64_t>(used);
  }
  return counter.Finish();
}

void ExpectSameInPieces(const Bytes& bytes, BareCoding coding, const BareStreamPictures& whole) {
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, BarePictureCounter::kHeadBytes + 1}) {
    SCOPED_TRACE(piece);
    const BareStreamPictures pieces = Count(bytes, coding, piece);
    EXPECT_EQ(pieces.pictures, whole.pictures);
    ASSERT_EQ(pieces.seekPoints.size(), whole.seekPoints.size());
    for (size_t i = 0; i < whole.seekPoints.size(); ++i) {
      EXPECT_EQ(pieces.seekPoints[i].position, whole.seekPoints[i].position);
      EXPECT_EQ(pieces.seekPoints[i].picture, whole.seekPoints[i].picture);
    }
  }
}

TEST(BarePictureCounter, CountsH264FramesAndFieldPairsOnceAndStartsAtInstantRefreshes) {
  Stream stream;
  stream.Add(H264Slice(true, 0, Coded::kFrame));  // before its parameter sets: dropped
  stream.Add(H264Sps()).Add(H264Pps());
  const int64_t firstRefresh = stream.starts[1];
  stream.Add(H264Slice(true, 0, Coded::kTop))
      .Add(H264Slice(true, 0, Coded::kTop, 30))  // a later slice of the same field
      .Add(H264Slice(false, 0, Coded::kBottom))  // its pair: picture 0
      .Add(H264Slice(false, 1, Coded::kFrame))   // 1
      .Add(H264Slice(false, 2, Coded::kBottom))  // 2, a field without its pair
      .Add(H264Slice(false, 3, Coded::kTop))     // 3, with another frame number
      .Add(H264Slice(false, 3, Coded::kTop))     // 4, of the same parity
      .Add(H264Slice(false, 3, Coded::kBottom))  // its pair
      .Add(H264Sps());
  const int64_t secondRefresh = stream.starts.back();
  stream.Add(H264Pps()).Add(H264Slice(true, 0, Coded::kFrame));  // 5

  const Bytes escaped = H264Slice(false, 0, Coded::kBottom);
  ASSERT_NE(std::ranges::search(escaped, Bytes{0, 0, 3, 1}).begin(), escaped.end());

  const BareStreamPictures found = Count(stream.bytes, BareCoding::kH264);
  EXPECT_EQ(found.pictures, 6);
  ASSERT_EQ(found.seekPoints.size(), 2U);
  EXPECT_EQ(found.seekPoints[0].position, firstRefresh);
  EXPECT_EQ(found.seekPoints[0].picture, 0);
  EXPECT_EQ(found.seekPoints[1].position, secondRefresh);
  EXPECT_EQ(found.seekPoints[1].picture, 5);
  ExpectSameInPieces(stream.bytes, BareCoding::kH264, found);
}

TEST(BarePictureCounter, StartsH264AtARecoveryPointWithoutAnInstantRefresh) {
  Stream stream;
  stream.Add(H264Sps()).Add(H264Pps()).Add(H264Slice(false, 0, Coded::kFrame));  // not shown
  // Another message first, then the recovery point's.
  stream.Add(Bytes{0, 0, 0, 1, 0x06, 5, 3, 0xaa, 0xbb, 0xcc, 6, 2, 0x80, 0x00, 0x80});
  stream.Add(H264Slice(false, 1, Coded::kFrame)).Add(H264Slice(false, 2, Coded::kFrame));
  const BareStreamPictures found = Count(stream.bytes, BareCoding::kH264);
  EXPECT_EQ(found.pictures, 2);
  EXPECT_TRUE(found.seekPoints.empty());
  ExpectSameInPieces(stream.bytes, BareCoding::kH264, found);
}

constexpr uint32_t kTrail = 1;
constexpr uint32_t kRadl = 7;
constexpr uint32_t kRasl = 9;
constexpr uint32_t kIdr = 19;
constexpr uint32_t kCra = 21;
constexpr uint32_t kEndOfSequence = 36;

TEST(BarePictureCounter, LeavesOutTheHevcPicturesThatADecoderSkipsAndStartsWhereTheFirstIsAKey) {
  Stream stream;
  const auto add = [&](std::initializer_list<uint32_t> types) {
    for (const uint32_t type : types) stream.Add(HevcUnit(type));
  };
  // Before the first random access point: FFmpeg decodes the one with the parameter sets that it finds further on,
  // and skips the other.
  add({kTrail, kRasl});
  add({33, 34});
  const int64_t start = stream.starts[2];
  // The first clean random access point: its RASL pictures cannot be decoded from the start either.
  add({kCra, kRasl, kRasl, kTrail, kTrail});  // 1 to 3
  const int64_t openGroup = stream.starts.size();
  // Another: its RASL pictures show before it; one that starts there skips them.
  add({kCra, kRasl, kRasl, kTrail});    // 4 to 7
  stream.Add(HevcUnit(kTrail, false));  // a later slice
  // One whose decodable leading picture shows before it, so that a decoder starting there would begin with that.
  add({kIdr, kRadl, kTrail});  // 8 to 10
  const int64_t afterEnd = stream.starts.size() + 1;
  add({kEndOfSequence, kCra, kRasl, kTrail});  // 11, 12: after the end of a sequence it is skipped again
  stream.Add(Bytes{0, 0, 1, 0x40, 1, 0x0c});   // a video set behind a three-byte start code, cut short

  const BareStreamPictures found = Count(stream.bytes, BareCoding::kHevc);
  EXPECT_EQ(found.pictures, 13);
  ASSERT_EQ(found.seekPoints.size(), 3U);
  EXPECT_EQ(found.seekPoints[0].position, start);
  EXPECT_EQ(found.seekPoints[0].picture, 1);
  EXPECT_EQ(found.seekPoints[1].position, stream.starts[openGroup]);
  EXPECT_EQ(found.seekPoints[1].picture, 6);
  EXPECT_EQ(found.seekPoints[2].position, stream.starts[afterEnd]);
  EXPECT_EQ(found.seekPoints[2].picture, 11);
  ExpectSameInPieces(stream.bytes, BareCoding::kHevc, found);
}

}  // namespace
}  // namespace drevo
