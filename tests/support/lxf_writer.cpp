/*
 * Builds an LXF file in memory: a file header, then for each picture a video packet, an audio
 * packet and, if asked for, a data packet. `AppendHeader` frames them all and lays out its fields
 * by version. The samples come from a generator with a fixed seed and are also returned
 * interleaved, so that a test can compare what a reader makes of them.
 */
#include "support/lxf_writer.h"

#include <bit>
#include <cstring>
#include <random>

namespace drevo::test {
namespace {

// At 25 frames a second this makes 720000 ticks and, with the count below, 48000 samples a second.
constexpr int64_t kTicksPerFrame = 28800;
constexpr uint32_t kSamplesPerFrame = 1920;
enum PacketType : uint32_t { kVideo, kAudio, kData };

void Append(Bytes& file, const Bytes& bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }

void AppendHeader(Bytes& file, uint32_t version, PacketType type, int64_t frame, std::vector<uint32_t> fields) {
  const uint32_t size = version == 0 ? 60 : 72;
  Bytes header = {'L', 'E', 'I', 'T', 'C', 'H', 0, 0};
  AppendLittleEndian(header, version, size, uint32_t{type}, 0u);
  if (version == 0) {
    AppendLittleEndian(header, static_cast<uint32_t>(2 * frame), 0u);
    // Inserts two zeros, not the values 2 and 0: the audio fields of version 0 start two words
    // later.
    if (type == kAudio) fields.insert(fields.begin(), 2, 0);
  } else {
    AppendLittleEndian(header, frame * kTicksPerFrame, kTicksPerFrame);
  }
  for (const uint32_t field : fields) AppendLittleEndian(header, field);
  // Pads with zeros up to the place of the checksum. Six fields fill version 0 to its 56 bytes and
  // version 1 to 64 of 68; any beyond that room would be cut off.
  header.resize(size - sizeof(uint32_t));

  uint32_t sum = 0;
  // Adds the header up as little-endian words modulo 2^32; the negated sum appended next brings
  // the total of all words to 0.
  for (size_t i = 0; i < header.size(); ++i) sum += uint32_t{header[i]} << i % 4 * 8;
  AppendLittleEndian(header, 0 - sum);
  Append(file, header);
}

void AppendFileHeader(Bytes& file, const LxfRecipe& recipe) {
  constexpr uint32_t kMpeg2 = 2;
  Bytes data(32);
  AppendLittleEndian(data, uint64_t{recipe.pictures.size()}, kMpeg2);
  data.resize(116);
  // Needs a power of two from 2 up: 2, 4, 8 and 16 channels give 0, 1, 2 and 3, shifted by four
  // bits. These four bytes complete the 120 that the packet header states.
  AppendLittleEndian(data, static_cast<uint32_t>(std::countr_zero(static_cast<unsigned>(recipe.channels)) - 1) << 4);
  AppendHeader(file, recipe.version, kData, 0, {0, 120});
  Append(file, data);
}

}  // namespace

LxfFile MakeLxf(const LxfRecipe& recipe) {
  LxfFile file;
  AppendFileHeader(file.bytes, recipe);
  std::mt19937 random(1);
  int64_t latest = 0;
  for (int64_t frame = 0; const RecordedPacket& picture : recipe.pictures) {
    const auto size = [](const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); };
    // Pictures come in decoding order, so one shown before an earlier one is of type 3: stamps 0,
    // 3, 1, 2 after a key picture at 0 give 0, 2, 3, 3.
    const uint32_t pictureType = picture.isKey ? 0 : picture.pts > latest ? 2 : 3;
    latest = std::max(latest, picture.pts);
    AppendHeader(file.bytes, recipe.version, kVideo, frame,
                 {pictureType << 22, size(picture.payload), 0, size(recipe.vbi), 0, 0});
    Append(file.bytes, recipe.vbi);
    Append(file.bytes, picture.payload);

    AppendHeader(file.bytes, recipe.version, kAudio, frame,
                 {16 << 6 | 16, (1u << recipe.tracks) - 1, 2 * kSamplesPerFrame});
    const size_t block = file.audio.size();
    file.audio.resize(block + 2 * kSamplesPerFrame * recipe.channels);
    for (int track = 0; track < recipe.tracks; ++track) {
      for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
        const auto sample = static_cast<uint16_t>(random());
        AppendLittleEndian(file.bytes, sample);
        // The file holds track after track, the expected audio sample by sample: with 4 channels,
        // sample 2 of track 1 lands at byte 18 of the block. Tracks beyond the channels are only
        // in the file, and channels without a track stay silent.
        if (track < recipe.channels) std::memcpy(&file.audio[block + 2 * (i * recipe.channels + track)], &sample, 2);
      }
    }
    if (recipe.withDataPackets) {
      AppendHeader(file.bytes, recipe.version, kData, frame, {0, 3});
      Append(file.bytes, {1, 2, 3});
    }
    ++frame;
  }
  return file;
}

}  // namespace drevo::test
