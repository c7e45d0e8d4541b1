// Where the first block of sound after a position lies in the kinds of local file whose stamps do not tell that to the
// sample, and the samples of the packets before it do: the sound of DV frames (raw DV, and AVI with one stream for both
// pictures and sound), LPCM in a program stream, PCM in MXF, and ADPCM in WAV, whose header may state a byte rate
// other than its blocks', by which FFmpeg stamps them after a seek. Decoding from the start joins those samples up, so
// that only their counts tell where a block lies. The reader's audio tracks and the older mode both place the first
// block after a position by these counts.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "media/ffmpeg/api.h"
#include "media/ffmpeg/owners.h"
#include "platform/sync/event.h"
#include "reader/tracks/block_grid.h"
#include "reader/tracks/dv_sample_counts.h"
#include "reader/tracks/lpcm_sample_counts.h"
#include "reader/tracks/mxf_sound_counts.h"

namespace drevo {

/// The counts of one stream of sound, read from the file at `path` once it is first asked, a few bytes a packet, and
/// only as far as the positions asked for. For one thread at a time.
class SoundCounts {
 public:
  /// The counts of `stream` of the local file at `path`, read through `context`, whose packets come with `fileStart`
  /// taken off their stamps (100 ns); nothing where the stream's stamps place its blocks. `ownMxf`: the packets come
  /// from our MXF reader, which stamps them by the edit unit and does not tell where they lie in the file.
  static std::optional<SoundCounts> Of(const AVFormatContext* context, const AVStream& stream, bool ownMxf,
                                       Time fileStart, std::u16string path);

  /// The blocks are the sound of DV frames, stamped by the frame (for the stream's BlockGrid).
  bool OfDvFrames() const { return dv_.has_value(); }
  /// Of LPCM in a program stream, that substream (for the stream's BlockGrid).
  std::optional<int> LpcmSubstream() const { return lpcmSubstream_; }

  /// Counts the samples before `packet`, stamped in ticks of `timeBase` with the file's start taken off, which may be
  /// the first whose sound is kept after a position. `grid` is the stream's, made with the two above. Nothing is
  /// counted for a packet at the start, which play from the start places. Where `abort` is set first, what was read
  /// stays and the next call goes on from there.
  void Count(const AVPacket& packet, AVRational timeBase, const std::optional<BlockGrid>& grid, const CEvent& abort);
  /// A new position: nothing has been counted for it.
  void Forget() { counted_.reset(); }

  /// `packet`, the one counted last and the first that a decoder takes after a position, without the bytes at the start
  /// of its sound that end a group of samples which the packet before began (LPCM of 20 and 24 bits), which that
  /// decoder would take for a group of their own: from there on, every sample it gave would be made of the wrong bytes.
  /// Null where there are none. The block that the copy decodes to starts that group later.
  AVPacketPtr WithoutCutGroup(const AVPacket& packet);

  /// Where the block stamped `stamp`, of `duration` exactly (100 ns), starts by the count, where it is the block of the
  /// packet counted last; nothing otherwise. `userValue` was added to the block's stamp, and is added to the answer.
  std::optional<Time> Place(Time stamp, Time userValue, double duration, const std::optional<BlockGrid>& grid) const;

 private:
  enum class Mxf { kNone, kFfmpeg, kOwn };

  explicit SoundCounts(std::u16string path) : path_(std::move(path)) {}

  void CountDv(Time stamp, const BlockGrid& grid, const CEvent& abort);
  void CountLpcm(Time stamp, int64_t position, const BlockGrid& grid, const CEvent& abort);
  void CountMxf(Time stamp, const AVPacket& packet, AVRational timeBase, const CEvent& abort);
  void CountWavBlocks(Time stamp, int64_t position, Time duration);

  std::u16string path_;
  int channels_ = 0;
  int bits_ = 0;  ///< Of a sample, as coded.
  int sampleRate_ = 0;
  std::optional<DvSampleCounts::Container> dv_;
  std::optional<int> lpcmSubstream_;
  Mxf mxf_ = Mxf::kNone;
  Time streamStart_ = 0;  ///< Of PCM in MXF and ADPCM in WAV: the stream's first stamp, without the file's start.
  /// Of ADPCM in WAV: the bytes and samples of a block, and where the first lies in the file (once read; -1 where it
  /// cannot be).
  int blockAlign_ = 0;
  int blockSamples_ = 0;
  std::optional<int64_t> wavData_;

  /// Each opened when a position first needs it; nothing where the file cannot be read so.
  std::optional<DvSampleCounts> dvCounts_;
  std::optional<LpcmSampleCounts> lpcmCounts_;
  std::optional<MxfSoundCounts> mxfCounts_;
  bool opened_ = false;

  /// What the count found for the packet counted last: its stamp, with the file's start taken off, and for DV its
  /// frame.
  struct Counted {
    Time stamp = 0;
    int64_t position = -1;  ///< In the file.
    int64_t frame = 0;      ///< Of DV: counted from the stream's first.
    int64_t samples = 0;    ///< Before it: of DV and LPCM.
    Time start = 0;         ///< Of MXF and WAV: where its sound lies.
    int cutBytes = 0;       ///< Of LPCM: those of a group that the packet before began.
    bool cutOff = false;    ///< Those have been left out of the packet: its first group is the next.
    Time duration = 0;      ///< Of WAV: of the packet, whose blocks follow on from its first.
  };
  int64_t groupSamples_ = 1;  ///< Of LPCM: the samples of a group.
  std::optional<Counted> counted_;
};

}  // namespace drevo
