/*
 * Writes small MXF files byte by byte from a description of their tracks, so that tests can
 * produce layouts and contradictions at will. Small helpers encode numbers, items and
 * key-length-value groups. A metadata writer builds the header sets from them, children before
 * parents, because a parent stores the identifiers of its children. The file is then put together
 * partition by partition, and the header metadata goes into the first one only. Sizes and offsets
 * in a partition pack are taken from the parts already built, so the pack comes last although it
 * is stored first.
 */
#include "mxf_writer.h"

#include "mxf_fixture.h"

namespace drevo::test {
namespace {

constexpr uint32_t kBodySid = 1;
constexpr uint32_t kIndexSid = 2;

Bytes LabelOf(const WrittenTrack& track) {
  const Bytes end = FromHex(track.container);
  // A short ending is added to 13 common bytes, so it has to be three bytes long to make a label
  // of 16.
  return end.size() == 16 ? end : Joined({FromHex("060e2b34 04010101 0d010301 02"), end});
}

// The count and the item size precede the items. The size is only stated and not checked: 16 suits
// identifiers and labels, while primer entries need 18, a tag of 2 and a label of 16.
Bytes Batch(const std::vector<Bytes>& items, size_t itemSize = 16) {
  return Joined({BigEndian(items.size(), 4), BigEndian(itemSize, 4), Joined(items)});
}

Bytes Text(std::u16string_view text) {
  std::vector<Bytes> units;
  for (const char16_t unit : text) units.push_back(BigEndian(unit, 2));
  return Joined({Joined(units), {0, 0}});
}

// Each set is appended as it is made, and its identifier is returned for the parent to store. The
// description is held by reference and must outlive the writer.
class MetadataWriter {
 public:
  explicit MetadataWriter(const WrittenFile& file) : file_(file) {}

  Bytes Write() {
    // The source package and the set that names the essence streams carry the same identifier,
    // which links the package to the stored essence.
    const Bytes umid(32, 0x5A);
    std::vector<Bytes> materialTracks, sourceTracks, descriptors;
    for (size_t i = 0; i < file_.tracks.size(); ++i) {
      // The material track starts at 0 and has the length to be played. The source track carries
      // the origin and the stored length.
      materialTracks.push_back(AddTrack(i, 0, file_.materialLength));
      sourceTracks.push_back(AddTrack(i, file_.origin, file_.trackLength));
      descriptors.push_back(AddDescriptor(i));
    }
    const Bytes material = Add("36", {Item(0x4403, Batch(materialTracks))});
    const Bytes descriptor = Add("44", {Item(0x3F01, Batch(descriptors))});
    const Bytes source = Add("37", {Item(0x4401, umid), Item(0x4403, Batch(sourceTracks)), Item(0x4701, descriptor)});
    Add("23", {Item(0x2701, umid), Item(0x3F07, BigEndian(kBodySid, 4)), Item(0x3F06, BigEndian(kIndexSid, 4))});
    const Bytes identification =
        Add("30", {Item(0x3C01, Text(file_.company)), Item(0x3C03, FromHex("0001 0002 0003 0004 0005"))});
    const Bytes storage = Add("18", {Item(0x1901, Batch({material, source}))});
    // Lists the labels of the first and the last track, so a file with a single track lists the
    // same one twice.
    Add("2f", {Item(0x3B02, FromHex("07E8 02 1D 17 3B 01 F9")), Item(0x3B06, Batch({identification})),
               Item(0x3B03, storage), Item(0x3B0A, Batch({LabelOf(file_.tracks[0]), LabelOf(file_.tracks.back())}))});

    std::vector<Bytes> primer;
    for (const std::string& entry : file_.primer) primer.push_back(FromHex(entry));
    return Joined({KlvOf("060e2b34 02050101 0d010201 01050100", Batch(primer, 18)), Joined(sets_), file_.extraSets});
  }

 private:
  // The number of sets so far makes the identifier unique. It stays the same until the next set is
  // added, so it also foretells the identifier of that set.
  Bytes NextUid() const { return Joined({FromHex("00112233 4455 6677 8899 AABB"), BigEndian(sets_.size(), 4)}); }

  Bytes Add(const std::string& kind, const std::vector<Bytes>& items) {
    const Bytes uid = NextUid();
    sets_.push_back(KlvOf("060e2b34 02530101 0d010101 0101" + kind + "00", Joined({Item(0x3C0A, uid), Joined(items)})));
    return uid;
  }

  Bytes AddTrack(size_t i, uint64_t origin, uint64_t length) {
    const Bytes definition = FromHex("060e2b34 04010101 01030202 0" + std::to_string(file_.tracks[i].kind) + "000000");
    // Taken before the sequence is added, this is the sequence's own identifier, so a cyclic file
    // gets a sequence that contains itself twice.
    const Bytes components = Batch(std::vector(file_.cyclic ? 2 : 0, NextUid()));
    const Bytes sequence =
        Add("0f", {Item(0x0201, definition), Item(0x0202, BigEndian(length, 8)), Item(0x1001, components)});
    // The last eight digits of the element key become the track number, 15010801 for track 1, by
    // which a reader matches elements to tracks.
    return Add("3b", {Item(0x4801, BigEndian(100 + i, 4)), Item(0x4804, FromHex(ElementKey(i).substr(27))),
                      Item(0x4803, sequence), Item(0x4B01, Ratio(25, 1)), Item(0x4B02, BigEndian(origin, 8))});
  }

  Bytes AddDescriptor(size_t i) {
    const WrittenTrack& track = file_.tracks[i];
    // The number 100 + i is also the id of the track, and so leads from a descriptor to its track.
    std::vector<Bytes> items = {Item(0x3006, BigEndian(100 + i, 4)), Item(0x3004, LabelOf(track)),
                                track.descriptorItems};
    if (!track.locator.empty()) items.push_back(Item(0x2F01, Batch({Add("32", {Item(0x4001, Text(track.locator))})})));
    return Add(track.kind == WrittenTrack::kSound ? "48" : "28", items);
  }

  const WrittenFile& file_;
  std::vector<Bytes> sets_;
};

}  // namespace

// The highest byte comes first, and what does not fit is dropped: 0x0102 in two bytes gives 01 02,
// but 0x123456 gives 34 56. The size must not exceed 8.
Bytes BigEndian(uint64_t value, int size) {
  Bytes bytes;
  while (size-- > 0) bytes.push_back(static_cast<uint8_t>(value >> 8 * size));
  return bytes;
}

// 0x83 says that three bytes of length follow, so a value of 300 bytes gets 83 00 01 2C. Values
// must stay below 16 MiB.
Bytes KlvOf(std::string_view key, const Bytes& value) {
  return Joined({FromHex(key), {0x83}, BigEndian(value.size(), 3), value});
}

// The length has two bytes, so a value may have at most 65535.
Bytes Item(uint16_t tag, const Bytes& value) { return Joined({BigEndian(tag, 2), BigEndian(value.size(), 2), value}); }

Bytes Ratio(uint32_t numerator, uint32_t denominator) { return BigEndian(uint64_t{numerator} << 32 | denominator, 8); }

// The index must be a single digit, or the key is no longer 16 bytes long.
std::string ElementKey(size_t index) { return "060e2b34 01020101 0d010301 1501080" + std::to_string(index); }

WrittenTrack PictureTrack(std::vector<Bytes> units) {
  return {.container = "0c0100",
          .descriptorItems = Joined({Item(0x3203, BigEndian(1920, 4)), Item(0x3202, BigEndian(540, 4)),
                                     Item(0x320C, {1}), Item(0x320E, Ratio(16, 9))}),
          .units = std::move(units)};
}

WrittenTrack SoundTrack(std::vector<Bytes> units, uint32_t channels, uint32_t bits) {
  return {.kind = WrittenTrack::kSound,
          .container = "060100",
          .descriptorItems = Joined(
              {Item(0x3D01, BigEndian(bits, 4)), Item(0x3D07, BigEndian(channels, 4)), Item(0x3D03, Ratio(48000, 1))}),
          .units = std::move(units)};
}

std::vector<Bytes> DistinctUnits(size_t count, size_t size) {
  std::vector<Bytes> units(count, Bytes(size));
  // Byte j of unit i is i + 7 * j modulo 256. Neighbouring bytes differ, and so do the units up to
  // a count of 256, so a swapped or shifted payload is noticed.
  for (size_t i = 0; i < count * size; ++i) units[i / size][i % size] = static_cast<uint8_t>(i / size + 7 * (i % size));
  return units;
}

Bytes WrittenFile::Write() const {
  std::vector<Bytes> labels;
  size_t unitCount = 0;
  for (size_t repeat = 0; repeat < labelRepeats; ++repeat) {
    for (const WrittenTrack& track : tracks) labels.push_back(LabelOf(track));
  }
  for (const WrittenTrack& track : tracks) unitCount = std::max(unitCount, track.units.size());

  Bytes file;
  size_t previous = 0;
  size_t bodyOffset = 0;
  // The first round runs even without any units, so there is always a header partition. Ten units
  // at four per partition give 4, 4 and 2. The step must not be 0, or the loop never ends.
  for (size_t first = 0; first == 0 || first < unitCount; first += unitsPerPartition) {
    Bytes metadata, index, essence;
    if (first == 0) metadata = MetadataWriter(*this).Write();
    if (editUnitByteCount != 0) {
      index = KlvOf("060e2b34 02530101 0d010201 01100100",
                    Joined({Item(0x3F0B, Ratio(25, 1)), Item(0x3F0C, Bytes(8)), Item(0x3F0D, Bytes(8)),
                            Item(0x3F05, BigEndian(editUnitByteCount, 4))}));
    }
    for (size_t unit = first; unit < std::min(first + unitsPerPartition, unitCount); ++unit) {
      for (size_t i = 0; i < tracks.size(); ++i) {
        // Every track needs as many units as the longest one, as at() throws for a missing one. An
        // empty unit still makes an element, with length 0.
        const Bytes& bytes = tracks[i].units.at(unit);
        essence = Joined({essence, tracks[i].isKlv ? bytes : KlvOf(ElementKey(i), bytes)});
      }
    }
    // indexBytesMissing lowers only the size stated for the index. The index itself is written
    // whole, so the pack then contradicts what follows it.
    const Bytes pack =
        Joined({FromHex("0001 0003 00000001"), BigEndian(file.size(), 8), BigEndian(previous, 8), Bytes(8),
                BigEndian(metadata.size(), 8), BigEndian(index.empty() ? 0 : index.size() - indexBytesMissing, 8),
                BigEndian(kIndexSid, 4), BigEndian(bodyOffset, 8), BigEndian(kBodySid, 4),
                FromHex("060e2b34 04010101" + pattern), Batch(labels)});
    const std::string key = first == 0 ? "060e2b34 02050101 0d010201 01020400" : "060e2b34 02050101 0d010201 01030400";
    // Set only after the pack has used the old value, and before the file grows, so that it holds
    // the start of this partition for the next pack.
    previous = file.size();
    // Counts essence alone, without packs, metadata or index, so the next pack states where its
    // essence continues in the stream.
    bodyOffset += essence.size();
    file = Joined({file, KlvOf(key, pack), metadata, index, essence});
  }
  return file;
}

}  // namespace drevo::test
