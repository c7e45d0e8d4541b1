// How many samples FFmpeg decodes from the start of a sound track of a Matroska file before each of its blocks, and
// where that puts them. Decoding from the start joins every block on where the one before it ends, and the stamps, in
// milliseconds, cannot tell that to the sample. Where files were joined into one (mkvmerge's "a.mkv + b.mkv"), the last
// block of each part is cut short by its discard padding and the next part's blocks follow on from there, on a grid of
// their own: only the samples of the blocks before a block tell where it lies. Where the stamps jump instead, as across
// a hole in the sound, decoding from the start puts the block after the jump at its stamp and joins those after it on
// from there: only the samples of the blocks since the jump tell where they lie.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drevo/records.h"
#include "media/ffmpeg/api.h"
#include "platform/os/file.h"
#include "platform/sync/event.h"

struct AVVorbisParseContext;

namespace drevo {

struct BlockGrid;

/// The blocks of one track, each found with one small read of its header and the first bytes of its packet, and only
/// as far as a request needs; nothing else is read. For one thread at a time.
class MatroskaSoundCounts {
 public:
  /// How the packets of a track decode, at `rate`, and what tells how many samples each gives.
  struct Coding {
    enum class Kind {
      kOpus,       ///< At 48 kHz; its packets tell their own length.
      kOneLength,  ///< Every packet decodes to `packetSamples`.
      kFlac,       ///< Each frame's header states its block's length.
      kVorbis,     ///< The mode of each packet and of the one before it, by the setup header in `headers`.
      kPcm,        ///< Each `frameBytes` of a packet are a sample of every channel.
    };
    Kind kind = Kind::kOpus;
    int rate = 48000;
    int packetSamples = 0;
    int frameBytes = 0;
    std::vector<uint8_t> headers;  ///< Vorbis's, as FFmpeg's extradata holds them.
  };
  /// Of a track decoded as `parameters` say; nothing where the counts cannot tell its packets' lengths.
  static std::optional<Coding> CodingOf(const AVCodecParameters& parameters);

  /// Nothing when `path` is not a local Matroska file. The track is that of the block whose data starts at `blockAt`,
  /// where FFmpeg's demuxer places a packet of it; `startSkip` is what the decoder drops from the track's first
  /// samples (Opus's pre-skip).
  static std::optional<MatroskaSoundCounts> Open(std::u16string_view path, int64_t blockAt, int64_t startSkip,
                                                 Coding coding);

  /// Where decoding from the start puts a packet.
  struct Count {
    int64_t samples = 0;  ///< Decoded before it, from the start of the track.
    /// Beyond a jump of the stamps, where its first sample lies from the stamp of its block (100 ns); nothing before
    /// the first jump, where `samples` tells.
    std::optional<Time> fromStamp;
  };

  /// Of the packet whose block's data starts at `position`, where FFmpeg's demuxer places it, and that is the `lace`th
  /// of its block (from 0). Nothing where no block of the track starts there, where the blocks before it cannot all be
  /// counted (a packet whose length its codec does not tell, damage), for a later packet of a block beyond a jump,
  /// whose stamp FFmpeg makes up, or when `abort` is set first; the walk goes on from there next time.
  std::optional<Count> CountBefore(int64_t position, int lace, const CEvent& abort);

 private:
  MatroskaSoundCounts(File file, uint64_t track, int64_t startSkip, Coding coding)
      : file_(std::move(file)), track_(track), startSkip_(startSkip), coding_(std::move(coding)) {}

  /// Reads the next element; false at the end of the file, at damage or at a block that cannot be counted.
  bool ReadOn();
  /// Copies the bytes from `at` on into `to`, through a window of the file read ahead; how many the file holds.
  size_t ReadHead(int64_t at, std::span<uint8_t> to);
  /// Takes the block whose data of `size` bytes starts at `position` with `head`, its first bytes.
  bool TakeBlock(int64_t position, uint64_t size, std::span<const uint8_t> head, int64_t discardPadding);
  /// Counts the packet of `size` bytes that starts with `head`, from the block whose data starts at `position`.
  bool TakePacket(int64_t position, std::span<const uint8_t> head, uint64_t size);
  /// What the packet of `size` bytes that starts with `head` decodes to; nothing where it does not tell.
  std::optional<int> SamplesOf(std::span<const uint8_t> head, uint64_t size);
  /// Starts a run where the block stamped `stamp` (ns) lies a jitter or more from where the samples before it end.
  void FollowStamp(int64_t stamp);
  /// Where the samples counted so far end, in ns on the stamps of the run they follow.
  double JoinedAt() const;

  struct Packet {
    int64_t block = 0;    ///< Where its block's data starts.
    int64_t decoded = 0;  ///< The samples decoded before it.
    std::optional<Time> fromStamp;
  };

  struct VorbisParserFree {
    void operator()(AVVorbisParseContext* parser) const;
  };

  File file_;
  uint64_t track_;
  int64_t startSkip_;
  Coding coding_;
  /// Of Vorbis, which follows each packet's mode to tell the next one's length.
  std::unique_ptr<AVVorbisParseContext, VorbisParserFree> vorbis_;
  int64_t next_ = 0;  ///< Of the element after the last one read.
  bool ended_ = false;
  int64_t decoded_ = 0;        ///< What the blocks counted so far decode to.
  int64_t scale_ = 1'000'000;  ///< Nanoseconds in a tick of the stamps.
  int64_t clusterStamp_ = 0;   ///< Of the cluster read, in ticks.
  int64_t blockStamp_ = 0;     ///< Of the block being counted, in ns.
  /// Of the run of blocks that the stamps since the last jump follow on: where its first block is stamped (ns) and the
  /// samples decoded before it; nothing before the first block, and before the first jump `beyondJump_` is false.
  std::optional<std::pair<int64_t, int64_t>> run_;
  bool beyondJump_ = false;
  std::vector<Packet> packets_;  ///< Of the track, in order.
  std::vector<uint8_t> window_;  ///< Of the file, from `windowAt_` on, `windowBytes_` of it read.
  int64_t windowAt_ = -1;
  int64_t windowBytes_ = 0;
};

/// Where decoding from the start puts the first sample of a packet of a local Matroska file's sound track, for the
/// first block after a seek: Opus's and FLAC's by the counts of every block before it, whose lengths vary, and those of
/// the other codecs whose packets' lengths the counts can tell (coded blocks of one length, Vorbis, PCM) beyond a jump
/// of the stamps by the counts since. Both the reader's tracks and the older mode place so. For one thread at a time.
class MatroskaSoundPlaces {
 public:
  /// Of the track of the file at `path`, read by FFmpeg's demuxer as `context` and decoded as `parameters` say;
  /// nothing for another file or a track that the counts cannot place.
  static std::optional<MatroskaSoundPlaces> Of(std::u16string_view path, const AVFormatContext* context,
                                               const AVCodecParameters& parameters);

  /// Where the packet stamped `stamp` (100 ns, on the clock of `grid`) whose block's data starts at `position` starts;
  /// nothing where the counts do not tell, and the grid places it. The packets are given in the order read since the
  /// last Restart, which tells the lace of each. The file is opened at the first call.
  std::optional<Time> Place(const BlockGrid& grid, Time stamp, int64_t position, const CEvent& abort);
  /// Reading starts again elsewhere.
  void Restart() { lace_ = {-1, 0}; }

 private:
  MatroskaSoundPlaces(std::u16string_view path, MatroskaSoundCounts::Coding coding)
      : path_(path), coding_(std::move(coding)) {}

  std::u16string path_;
  MatroskaSoundCounts::Coding coding_;
  std::optional<MatroskaSoundCounts> counts_;
  bool opened_ = false;
  std::pair<int64_t, int> lace_{-1, 0};  ///< Where the last packet's block starts, and which packet of it it was.
};

/// The samples of an Opus packet at 48 kHz, told by its first bytes; nothing where they do not tell.
std::optional<int> OpusPacketSamples(std::span<const uint8_t> packet);
/// The samples of the block of a FLAC frame, which its header, at the frame's start, states; nothing where it does not.
std::optional<int> FlacFrameSamples(std::span<const uint8_t> frame);

}  // namespace drevo
