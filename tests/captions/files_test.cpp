// The side-car files: SCC, MCC and ancillary data.

#include <gtest/gtest.h>

#include "captions/files/anc_file.h"
#include "captions/files/mcc_file.h"
#include "captions/files/scc_file.h"
#include "captions/frames.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

// Loads side-car files from text or bytes made here and asks for their entries by time or frame
// number, as playback would. The readers keep a place between calls: going on in order hands out
// an entry once, while a rewind or a discontinuity flag looks the position up afresh, so the order
// of the calls in a test matters. SCC and MCC load from memory; ancillary files are written to a
// scratch folder first. Damaged copies are parsed only to see that the reader survives them.
constexpr double kNtsc = 30000.0 / 1001;

// The outcome of `parse` is not looked at, since a damaged copy may still be readable; a crash or
// a hang is what fails.
void ForEachDamagedCopy(std::span<const uint8_t> valid, const std::function<void(std::span<const uint8_t>)>& parse) {
  ForEachTruncation(valid, parse);
  ForEachMutation(valid, parse);
}

// An entry without pairs still gives its time and a colon, so it differs from "", which means that
// nothing is due.
std::string Due(SccStore& store, bool rewind, Time time) {
  const std::optional<SccStore::Entry> entry = store.GetDueSccEntry(rewind, time);
  return entry ? std::to_string(entry->time) + ":" + ToHex(entry->pairs) : "";
}

// The entries come out by time, not in file order. At the NTSC rate 00:00:01;00 is 30 frames of
// 1001/30000 s, 10010000, and thus follows 00:00:01:00 at 10000000. Two lines with the same label
// merge, abcde keeps its last four digits, and a label without pairs stays as an empty entry.
TEST(SccFile, ReadsLineByLine) {
  const std::string file = kSccHeader +
                           "00:00:01;00\t9420 9420 94ae\r\n\r\n00:00:01:00\t0x1234,abcde\nremark\n"
                           "00:00:02:00\n 00:00:03:00 0001\n00:00:01;00\t942f\n\n";
  SccStore store;
  ASSERT_EQ(store.Load(AsBytes(file), kNtsc), S_OK);
  for (const char* entry : {"10000000:1234BCDE", "10010000:9420942094AE942F", "20000000:", "30000000:0001", ""}) {
    EXPECT_EQ(Due(store, false, 9 * kSecond), entry);
  }

  // A text refused for its header leaves the entries of the last load in place; a good header with
  // nothing behind it clears them.
  EXPECT_EQ(store.Load(AsBytes("Scenarist_SCC V1.0"), kNtsc), E_INVALIDARG);
  EXPECT_TRUE(store.HasEntries());
  EXPECT_EQ(store.Load(AsBytes(kSccHeader), kNtsc), kErrNothingOpen);
  EXPECT_FALSE(store.HasEntries());
  ForEachDamagedCopy(AsBytes(file), [&](auto bytes) { store.Load(bytes, kNtsc); });
}

// Labels count at most 30 frames a second, so frame 5 is 5/25 s at 25 and at 50 alike, and a rate
// of 0 counts as 30. Ten drop-frame minutes are 18000 - 18 = 17982 frames, or 599.9994 s; at 25
// the flag changes nothing.
TEST(SccFile, TimesLabelsByTheRate) {
  EXPECT_EQ(TimecodeRecordTo100ns({0, 0, 1, 5}, 25), 12'000'000);
  EXPECT_EQ(TimecodeRecordTo100ns({0, 0, 1, 5}, 50), 12'000'000);
  EXPECT_EQ(TimecodeRecordTo100ns({0, 0, 1, 15}, 0), 15'000'000);
  EXPECT_EQ(TimecodeRecordTo100ns({0, 10, 0, 0, kTimecodeDropFrame}, 2 * kNtsc), 5'999'994'000);
  EXPECT_EQ(TimecodeRecordTo100ns({0, 10, 0, 0, kTimecodeDropFrame}, 25), 600 * kSecond);
  EXPECT_EQ(TimecodeRecordTo100ns(kInvalidTimecode, 25), -1);
}

TEST(SccFile, HandsOutWhatLiesBeforeTheFrame) {
  SccStore store;
  ASSERT_EQ(store.Load(AsBytes(kSccHeader + "00:00:09:10\t0001\n00:00:09:15\t0002\n"), 25), S_OK);
  // The first entry lies at 9 s + 10/25 s = 94000000. A frame at that very time does not get it
  // yet; the next one, 400000 later, does.
  EXPECT_EQ(Due(store, false, 94'000'000), "");
  EXPECT_EQ(Due(store, false, 94'400'000), "94000000:0001");
  // A rewind gives the latest entry before the time and passes over the earlier one.
  EXPECT_EQ(Due(store, true, 10 * kSecond), "96000000:0002");
  store.SetStartTimecode({1, 0, 0, 0});
  EXPECT_EQ(Due(store, true, 94'400'000), "94000000:0001") << "a file that counts from zero stays as it is";
}

// Letters abbreviate byte runs: T is 6101, S is 9669, and G to O are one to nine times FA0000,
// hence 27 bytes for O. A lone last digit becomes the high half of a byte, and a lower-case a is
// not read as a hex digit.
TEST(MccFile, DecodesPayloads) {
  const std::string cases[][2] = {{"T52S5A4F67FA0000", "6101529669 5A4F67FA0000"},
                                  {"PQRUZZ1", "FB8080 FC8080 FD8080 E1000000 0000 10"},
                                  {"GH", "FA0000 FA0000FA0000"},
                                  {"9a", "9000"}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(MCCReader::DecodePayload(text), FromHex(bytes)) << text;
  EXPECT_EQ(MCCReader::DecodePayload("O").size(), 27);
}

// 30DF drops 2 labels a minute except each tenth: 108000 - 108 = 107892 in an hour. 60DF drops 4:
// 3600 + 5 - 4 = 3601. At 60, 29.1 is the second frame of pair 29: 60 + 2 * 29 + 1 = 119; at 25
// the suffix has no effect.
TEST(MccFile, NumbersFramesByItsOwnRate) {
  const struct {
    std::string rate, label;
    int frame;
  } cases[] = {{"30", "01:00:00:00", 108'000}, {"30DF", "01:00:00:00", 107'892}, {"25", "00:00:02:03.1,9", 53},
               {"50", "00:00:01:49", 99},      {"60DF", "00:01:00;05", 3601},    {"60", "00:00:01:29.1", 119}};
  for (const auto& [rate, label, frame] : cases) {
    MCCReader reader;
    ASSERT_EQ(reader.Load(AsBytes(MccHeader(rate) + label + "\tT01\n")), S_OK);
    EXPECT_EQ(ToHex(reader.GetEntryByFrame(true, frame, 1)), "610101") << rate << " " << label;
  }
}

TEST(MccFile, HandsOutOneEntryAtATime) {
  const std::string file = MccHeader("25") +
                           "00:00:04:00\tT\n00:00:04:00\tT01\n00:00:04:00\tT02\n// 00:00:04:01\tT03\n"
                           "00:00:05:05\tT04\n00:00:04:00\tT05\n00:00:08:00\tT06\n00:00:12:00\tT07\n";
  MCCReader reader;
  ASSERT_EQ(reader.Load(AsBytes(file)), S_OK);
  std::map<int, std::string> delivered;
  // Entries are handed out 15 frames ahead: 00:00:04:00 is frame 100 and comes at 85, 00:00:05:05
  // is 130 and comes at 115. Of the lines for frame 100 the first with a payload behind T wins,
  // and the others are dropped.
  for (int frame = 80; frame < 150; ++frame) {
    if (const Bytes packet = reader.GetEntryByFrame(false, frame); !packet.empty()) delivered[frame] = ToHex(packet);
  }
  EXPECT_EQ(delivered, (std::map<int, std::string>{{85, "610101"}, {115, "610104"}}));
  // The jump passes over the entry of frame 200, which is not handed out late.
  EXPECT_EQ(ToHex(reader.GetEntryByFrame(false, 300)), "610107") << "after a gap in the source";
  EXPECT_EQ(ToHex(reader.GetEntryByFrame(true, 120)), "610104");

  EXPECT_EQ(reader.Load(AsBytes("File Format=MacCaption_MCC V3.0\n")), E_INVALIDARG);
  EXPECT_EQ(reader.Load(AsBytes(MccHeader("25"))), kErrNothingOpen);
  ForEachDamagedCopy(AsBytes(file), [&](auto bytes) { reader.Load(bytes); });
}

// Each Open writes a file of a new name, as the reader may still be loading the one before.
class AncillaryFile : public testing::Test {
 protected:
  HRESULT Open(std::span<const uint8_t> bytes, bool asynchronous = false) {
    return anc.Open(folder.Write(std::to_string(files++) + ".anc", bytes).u16string(), asynchronous);
  }
  // Gives "" where no record is attached, as the result of AttachToFrame is not looked at.
  std::string IdAt(int index, uint32_t flags = 0) {
    const ComPtr<IPlatformFrame> frame = FrameAt(index, flags);
    anc.AttachToFrame(frame.Get());
    return std::string(AsText(NamedDataOf(*frame, u"id")));
  }

  // Declared before `anc` and so destroyed after it: the reader is gone before its folder.
  ScratchDir folder;
  int files = 0;
  CANCDataFile anc;
};

TEST_F(AncillaryFile, AttachesEachKindOfItem) {
  AncFile file;
  file.Record(0, kSecond, {{"id", "a"}, {"id", "b"}, {"títle", "caffè", true}, {"n", "12345678"}}, 0);
  file.Word(9).Word(0).Word(AncFile::kMagic);  // Two fillers before the marker.
  ASSERT_EQ(Open(file.bytes), S_OK);

  const ComPtr<IPlatformFrame> frame = FrameAt(0);
  ASSERT_EQ(anc.AttachToFrame(frame.Get()), S_OK);
  EXPECT_EQ(HexOf(frame, u"id"), "61");
  EXPECT_EQ(NamedTextOf(frame, u"títle"), u"caffè");
  // Starts at 1 so that the 0 is seen to be written. The eight characters come back as one
  // little-endian number, with '1' (31) lowest.
  uint32_t size = 1;
  uint64_t value = 0;
  frame->GetNamedValue(u"n", &size, &value);
  EXPECT_EQ(std::pair(size, value), std::pair(0u, uint64_t{0x3837363534333231}));
  // The record lasts a second, but playing on attaches it once only.
  EXPECT_EQ(anc.AttachToFrame(FrameAt(1).Get()), S_FALSE);
  EXPECT_EQ(anc.AttachToFrame(nullptr), E_NOINTERFACE);

  ForEachDamagedCopy(file.bytes, [&](auto bytes) {
    Open(bytes);
    IdAt(0, kFrameDiscontinuity);
  });
}

TEST_F(AncillaryFile, KeepsWhatPrecedesADamage) {
  // Calls the reader directly, as the fixture's Open would create the file.
  EXPECT_EQ(anc.Open((folder / "missing.anc").u16string(), false), kErrFileNotFound);
  EXPECT_EQ(Open(AsBytes("other")), E_INVALIDARG);
  EXPECT_EQ(Open(AncFile().bytes), kErrNothingOpen);
  EXPECT_EQ(Open(AncFile().Record(0, 1, {{"id", "a"}}, 0xFFFFFFFF).bytes), kErrNothingOpen);
  EXPECT_EQ(Open(AncFile().Record(0, 1, {}, 20).Word(4).Word(0).Word(9).Word(0).Word(0).Word(0).bytes), kErrCannotOpen);
  EXPECT_EQ(Open(AncFile().Record(0, 1, {}, 9).Word(0xFFFFFFFF).Word(2).bytes), kErrCannotOpen);
  // Damage in the second record costs only that one; with damage in the first, as above, the file
  // does not open.
  EXPECT_EQ(Open(AncFile().Record(0, 1, {{"id", "a"}}).Record(1, 2, {}, 9).Word(99).bytes), S_OK);
  EXPECT_EQ(IdAt(0), "a");
}

// Frame 25 starts at 1 s. In order, b is still delivered at frame 26, after its empty interval,
// and a second record with the same start is dropped. After a discontinuity the interval decides:
// a shows at frame 49, but not at 50, where it stops.
TEST_F(AncillaryFile, DeliversOneRecordForEachFrame) {
  AncFile file;
  file.Record(kSecond, 2 * kSecond, {{"id", "a"}}).Record(kSecond, kSecond, {{"id", "same start"}});
  ASSERT_EQ(Open(file.Record(kSecond + 1, kSecond + 1, {{"id", "b"}}).bytes), S_OK);
  EXPECT_EQ(IdAt(24), "");
  EXPECT_EQ(IdAt(25), "a");
  EXPECT_EQ(IdAt(26), "b");
  EXPECT_EQ(IdAt(49, kFrameDiscontinuity), "a");
  EXPECT_EQ(IdAt(50, kFrameDiscontinuity), "");
}

TEST_F(AncillaryFile, GivesTheSameWhileItLoads) {
  constexpr int kRecords = 5000;
  AncFile file;
  for (int i = 0; i < kRecords; ++i) file.Record(i * kFrameTime, (i + 1) * kFrameTime, {{"id", std::to_string(i)}});
  ASSERT_EQ(Open(file.bytes, true), S_OK);
  ASSERT_EQ(Open(file.bytes, true), S_OK) << "under a running loader";
  // Asks for the last record right after an asynchronous Open, so the answer has to wait for the
  // loader to get there.
  EXPECT_EQ(IdAt(kRecords - 1, kFrameDiscontinuity), "4999");
  ASSERT_EQ(Open(file.bytes, true), S_OK);
  // A new load is read in order from the start, while the loader may still be running.
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(IdAt(i), std::to_string(i));
  anc.Close();
  EXPECT_FALSE(anc.HasRecords());
}

}  // namespace
}  // namespace drevo::test
