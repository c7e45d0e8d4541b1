#include "reader/sources/ffmpeg/transport_end.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace drevo::test {
namespace {

constexpr int kVideo = 0x100;
constexpr int kSound = 0x101;

enum class Fill { kFull, kStuffed, kClockOnly };

/// A transport packet of `pid` that carries payload, a unit's start with its length open or stated, and an adaptation
/// field of stuffing or of a clock reference alone.
std::vector<uint8_t> Packet(int pid, bool starts, Fill fill, bool statesLength = false) {
  std::vector<uint8_t> packet(188, 0xaa);
  packet[0] = 0x47;
  packet[1] = static_cast<uint8_t>((starts ? 0x40 : 0) | pid >> 8);
  packet[2] = static_cast<uint8_t>(pid);
  packet[3] = fill == Fill::kFull ? 0x10 : 0x30;
  size_t payload = 4;
  if (fill == Fill::kStuffed) {
    packet[4] = 20;
    packet[5] = 0;
    payload = 25;
  } else if (fill == Fill::kClockOnly) {
    packet[4] = 7;
    packet[5] = 0x10;
    payload = 12;
  }
  if (starts) {
    const uint8_t header[] = {0, 0, 1, 0xe0, 0, static_cast<uint8_t>(statesLength ? 0x80 : 0)};
    std::copy(std::begin(header), std::end(header), packet.begin() + static_cast<ptrdiff_t>(payload));
  }
  return packet;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& packets, int prefix = 0) {
  std::vector<uint8_t> bytes;
  for (const auto& packet : packets) {
    bytes.insert(bytes.end(), static_cast<size_t>(prefix), 0);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

TEST(TransportEnd, TellsAPictureThatTheFileEndsInsideFromOneThatEnded) {
  struct Case {
    const char* label;
    std::vector<std::vector<uint8_t>> packets;  ///< The picture starts in the first.
    bool ends;
  };
  const Case kCases[] = {
      {"ends in stuffing", {Packet(kVideo, true, Fill::kFull), Packet(kVideo, false, Fill::kStuffed)}, true},
      {"sound after its stuffed end",
       {Packet(kVideo, true, Fill::kFull), Packet(kVideo, false, Fill::kStuffed), Packet(kSound, true, Fill::kFull)},
       true},
      {"alone in a stuffed packet", {Packet(kVideo, true, Fill::kStuffed)}, true},
      {"the next picture starts", {Packet(kVideo, true, Fill::kFull), Packet(kVideo, true, Fill::kFull)}, true},
      {"its length stated", {Packet(kVideo, true, Fill::kFull, true), Packet(kVideo, false, Fill::kFull)}, true},
      {"cut", {Packet(kVideo, true, Fill::kFull), Packet(kVideo, false, Fill::kFull)}, false},
      {"cut, sound after it",
       {Packet(kVideo, true, Fill::kFull), Packet(kVideo, false, Fill::kFull), Packet(kSound, false, Fill::kStuffed)},
       false},
      {"cut after a clock", {Packet(kVideo, true, Fill::kFull), Packet(kVideo, false, Fill::kClockOnly)}, false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.label);
    for (const TransportLayout layout : {TransportLayout{188, 0}, TransportLayout{192, 4}}) {
      // Packets of another stream before, so that the layout can be told.
      std::vector<std::vector<uint8_t>> packets(4, Packet(kSound, false, Fill::kFull));
      packets.insert(packets.end(), row.packets.begin(), row.packets.end());
      const std::vector<uint8_t> bytes = Join(packets, layout.syncOffset);
      const auto size = static_cast<int64_t>(bytes.size());
      const std::optional<TransportLayout> found = LayoutOfEnd(bytes, size);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->stride, layout.stride);
      const int64_t start = 4 * layout.stride + layout.syncOffset;
      EXPECT_EQ(EndsInFile(bytes, 0, *found, kVideo, start), row.ends) << layout.stride;
    }
  }
}

// A cut inside a transport packet leaves the packets before it whole: a picture whose last one was stuffed ended, and
// one that the half packet went on with did not. So it is where the file was also cut from a longer one at its start,
// at a byte inside a packet, which puts every packet after it out of step with the file's first byte.
TEST(TransportEnd, ReadsTheWholePacketsOfAFileCutInsideOne) {
  const std::vector<uint8_t> stuffed = Join({Packet(kSound, false, Fill::kFull), Packet(kSound, false, Fill::kFull),
                                             Packet(kSound, false, Fill::kFull), Packet(kVideo, true, Fill::kFull),
                                             Packet(kVideo, false, Fill::kStuffed), Packet(kSound, true, Fill::kFull)});
  const std::vector<uint8_t> full =
      Join({Packet(kSound, false, Fill::kFull), Packet(kSound, false, Fill::kFull), Packet(kSound, false, Fill::kFull),
            Packet(kVideo, true, Fill::kFull), Packet(kVideo, false, Fill::kFull), Packet(kVideo, false, Fill::kFull)});
  for (const auto& [bytes, ends] : {std::pair{stuffed, true}, std::pair{full, false}}) {
    for (const size_t lead : {0, 1, 91, 187}) {
      for (const size_t half : {0, 4, 100, 187}) {
        SCOPED_TRACE(testing::Message() << "cut " << lead << " bytes into the first packet, " << half
                                        << " into the last");
        // Without either cut, the last packet is whole.
        const size_t end = half ? bytes.size() - 188 + half : bytes.size();
        const std::span<const uint8_t> cut(bytes.data() + lead, end - lead);
        const auto size = static_cast<int64_t>(cut.size());
        const std::optional<TransportLayout> found = LayoutOfEnd(cut, size);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->stride, 188);
        const int64_t whole = WholeEnd(*found, size);
        const size_t first = lead ? 188 - lead : 0;  // where the first whole packet starts
        EXPECT_EQ(whole, static_cast<int64_t>(bytes.size() - lead) - (half ? 188 : 0));
        const std::span<const uint8_t> tail = cut.subspan(first, static_cast<size_t>(whole) - first);
        if (half) {
          EXPECT_EQ(EndsInFile(tail, static_cast<int64_t>(first), *found, kVideo, 3 * 188 - lead), ends);
        }
      }
    }
  }
}

// A picture whose last transport packet is full may have ended there or been cut. A writer that puts each picture into
// one run of transport packets, as the pictures before show, went on to the sound only once the picture was done.
TEST(TransportEnd, TakesAWriterThatGoesOnToAnotherStreamAsTheEndOfAPicture) {
  const auto picture = [](int packets) {
    std::vector<std::vector<uint8_t>> run{Packet(kVideo, true, Fill::kFull)};
    for (int i = 1; i < packets; ++i) run.push_back(Packet(kVideo, false, Fill::kFull));
    return run;
  };
  const auto sound = [] { return std::vector{Packet(kSound, true, Fill::kFull), Packet(kSound, false, Fill::kFull)}; };
  const auto table = [] {
    std::vector<uint8_t> packet = Packet(0, true, Fill::kFull);
    packet[6] = 0xb0;  // after the pointer field and the table's number: a section, no stream's packet
    return std::vector<std::vector<uint8_t>>{packet};
  };
  // Bytes out of step, as zeros where a stretch of the file was lost.
  const auto lost = [] { return std::vector(2, std::vector<uint8_t>(188, 0)); };
  // Mixes the sound in among a picture's transport packets.
  const auto mixed = [&](int packets) {
    std::vector<std::vector<uint8_t>> run = picture(packets);
    run.insert(run.begin() + 1, Packet(kSound, true, Fill::kFull));
    return run;
  };
  using Runs = std::vector<std::vector<std::vector<uint8_t>>>;
  struct Case {
    const char* label;
    Runs before;  ///< Then the last picture, of three transport packets so far, and then `after`.
    Runs after;
    bool ended;
  };
  const Case kCases[] = {
      {"sound after it", {picture(3), sound(), picture(5), sound(), picture(2), sound()}, {sound()}, true},
      {"nothing after it", {picture(3), sound(), picture(5), sound(), picture(2), sound()}, {}, false},
      {"a table after it", {picture(3), sound(), picture(5), sound(), picture(2), sound()}, {table()}, false},
      {"too few pictures before", {picture(3), sound(), picture(5), sound()}, {sound()}, false},
      {"all shorter before", {picture(2), sound(), picture(2), sound(), picture(1), sound()}, {sound()}, false},
      {"a mixing writer", {picture(3), sound(), mixed(5), sound(), picture(2), sound()}, {sound()}, false},
      {"a damaged stretch before",
       {lost(), picture(4), lost(), picture(3), sound(), picture(5), sound(), picture(2), sound()},
       {sound()},
       true},
      {"too few pictures behind a damaged stretch",
       {picture(3), sound(), picture(5), lost(), sound(), picture(2), sound()},
       {sound()},
       false},
      {"a damaged stretch after it",
       {picture(3), sound(), picture(5), sound(), picture(2), sound()},
       {sound(), lost()},
       false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.label);
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& run : row.before) packets.insert(packets.end(), run.begin(), run.end());
    const int64_t start = static_cast<int64_t>(packets.size()) * 188;
    for (const auto& run : Runs{picture(3)}) packets.insert(packets.end(), run.begin(), run.end());
    for (const auto& run : row.after) packets.insert(packets.end(), run.begin(), run.end());
    const std::vector<uint8_t> bytes = Join(packets);
    ASSERT_FALSE(EndsInFile(bytes, 0, {188, 0}, kVideo, start));
    EXPECT_EQ(WriterWentOn(bytes, 0, {188, 0}, kVideo, start), row.ended);
    // Read from within the pictures before, it knows too little of the writer.
    const std::span<const uint8_t> late(bytes.begin() + static_cast<ptrdiff_t>(start - 188), bytes.end());
    EXPECT_FALSE(WriterWentOn(late, start - 188, {188, 0}, kVideo, start));
  }
}

TEST(TransportEnd, KnowsNothingOfAFileThatLosesItsStep) {
  std::vector<uint8_t> bytes = Join(std::vector(5, Packet(kVideo, false, Fill::kStuffed)));
  EXPECT_TRUE(LayoutOfEnd(bytes, static_cast<int64_t>(bytes.size())));
  bytes[188 * 4] = 0;
  EXPECT_FALSE(LayoutOfEnd(bytes, static_cast<int64_t>(bytes.size())));
  bytes[188 * 4] = 0x47;
  bytes[188 * 3] = 0;  // between the start and the end
  bytes[1] |= 0x40;
  EXPECT_FALSE(EndsInFile(bytes, 0, {188, 0}, kVideo, 0));
}

/// `packet` with the count `count` of its stream's transport packets.
std::vector<uint8_t> Counted(std::vector<uint8_t> packet, int count) {
  packet[3] = static_cast<uint8_t>((packet[3] & 0xf0) | count);
  return packet;
}

/// A unit's start that fills its transport packet and states that the unit holds `bytes`, its header among them.
std::vector<uint8_t> StartStating(int bytes, int count) {
  std::vector<uint8_t> packet = Counted(Packet(kVideo, true, Fill::kFull), count);
  packet[8] = static_cast<uint8_t>((bytes - 6) >> 8);
  packet[9] = static_cast<uint8_t>(bytes - 6);
  return packet;
}

TEST(TransportEnd, TellsAJoinBehindWholePacketsFromALoss) {
  const auto start = [](int count) { return Counted(Packet(kVideo, true, Fill::kFull), count); };
  const auto full = [](int count) { return Counted(Packet(kVideo, false, Fill::kFull), count); };
  const auto end = [](int count) { return Counted(Packet(kVideo, false, Fill::kStuffed), count); };
  struct Case {
    const char* label;
    std::vector<std::vector<uint8_t>> packets;  ///< From the first of the picture in question.
    std::optional<bool> join;                   ///< Where the packets are not the file's end.
  };
  const Case kCases[] = {
      {"a join behind a stuffed end", {start(0), end(1), start(0), full(1), start(2)}, true},
      {"a join behind the next picture", {start(4), end(5), start(6), end(7), start(0)}, true},
      {"a join behind a length met", {StartStating(2 * 184, 8), full(9), start(0), start(1), start(2)}, true},
      {"no break", {start(0), end(1), start(2), end(3), start(4)}, false},
      {"lost inside a picture", {start(0), full(1), full(3), end(4), start(5), start(6)}, false},
      {"lost at the end of a picture left open", {start(0), full(1), start(0), full(1), start(2)}, false},
      {"lost at the end of a picture that states more", {StartStating(3 * 184, 8), full(9), start(0), start(1)}, false},
      {"a join, then a loss", {start(0), end(1), start(0), full(3), start(4)}, false},
      {"bytes out of step", {start(0), end(1), std::vector<uint8_t>(188, 0), start(0), start(1)}, false},
      {"more needed", {start(0), end(1), start(0), full(1)}, std::nullopt},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.label);
    for (const TransportLayout layout : {TransportLayout{188, 0}, TransportLayout{192, 4}}) {
      // Another stream's packets, whose count breaks, between the picture's.
      std::vector<std::vector<uint8_t>> packets;
      for (const std::vector<uint8_t>& packet : row.packets) {
        packets.push_back(packet);
        packets.push_back(Counted(Packet(kSound, false, Fill::kFull), static_cast<int>(packets.size() * 5 % 16)));
      }
      const std::vector<uint8_t> bytes = Join(packets, layout.syncOffset);
      constexpr int64_t kAt = 10 * 188 * 192;
      EXPECT_EQ(BreaksOnlyAtWholeEnds(bytes, kAt, layout, kVideo, kAt + layout.syncOffset, false), row.join);
      EXPECT_EQ(BreaksOnlyAtWholeEnds(bytes, kAt, layout, kVideo, kAt + layout.syncOffset, true),
                row.join.value_or(true));
    }
  }
}

}  // namespace
}  // namespace drevo::test
