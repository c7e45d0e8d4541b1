// Where the coded sound of a stream lies after a seek: where decoding the stream from its start puts it. Both the
// reader's audio tracks and the file object's older mode place the first block after a seek by these rules, and seek
// early enough for the decoder to give that block right.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "drevo/records.h"
#include "media/ffmpeg/api.h"

namespace drevo {

/// Where the stamps of a file's sound jump by less than this from where the block before ends, the jump is a muxer's
/// rounding and the block follows on; a larger jump is a gap or an overlap that decoding the file from its start keeps.
inline constexpr Time kSoundJitter = 16 * kMillisecond;

/// Only a block of sound longer than this can be filed before the key frame that a seek lands on and still hold the
/// sound of frames well after it: where a stream's blocks are no longer, a seek after which none comes before the end
/// has found the end of the sound, and need not be made again from further back.
inline constexpr Time kLongSoundBlock = 100 * kMillisecond;

/// How much sound the decoder of the stream needs before the first sample that it gives right: nothing for lossless
/// codecs, whose blocks stand alone, and otherwise what the file states or what overlapping blocks need to settle.
Time SoundLeadIn(const AVCodecParameters& parameters);
/// Whether that lead-in is all that the decoder keeps of the blocks before, as the synthesis filters' history of MPEG
/// audio layers I and II is, so that sound decoded from it on is exact without a settling time beyond it.
bool IsLeadInExact(const AVCodecParameters& parameters);

/// Blocks that start on a grid, stamped more coarsely than by the sample. Decoding from the start puts the first block
/// where the stream starts and each one after where the one before it ends; after a seek, the first block goes where
/// those would have put it rather than at its rounded stamp. Times are 100 ns, with the file's start taken off.
struct BlockGrid {
  /// The grid of `stream` of `context` (which may be null), decoded as `parameters` say, whose packets come with
  /// `fileStart` taken off their stamps; nothing where they are stamped by the sample, as FFmpeg stamps them where it
  /// adds up blocks of whole ticks, or the codec's blocks keep to no grid. `dvFrames`: the blocks are the
  /// sound of DV frames, stamped by the frame; `lpcmSubstream`: of LPCM in a program stream, that substream.
  static std::optional<BlockGrid> Of(const AVFormatContext* context, const AVCodecParameters& parameters,
                                     const AVStream& stream, Time fileStart, bool dvFrames,
                                     std::optional<int> lpcmSubstream = std::nullopt);

  /// Where the block stamped `stamp`, of `duration` exactly, starts. `userValue` was added to every stamp, as it would
  /// have been to the stream's first. Blocks of DV frames are left where they are stamped, unless they follow the
  /// locked sequence of NTSC, and so are those of LPCM: where they start, counts of the samples before them tell.
  Time Place(Time stamp, Time userValue, double duration) const;
  /// The jumps of the stamps that decoding from the start joins up: those of less than a jitter, and where the ticks
  /// are coarser than that, of less than a tick, since such a stamp cannot tell a smaller jump from its own rounding
  /// (GXF stamps its sound by the field). DV frames and LPCM packets are stamped where their sound starts.
  Time Jitter() const { return dvFrames || ntscDv || lpcmSubstream ? kSoundJitter : std::max(kSoundJitter, tick); }
  /// The DV frame, counted from the stream's first, that the block stamped `stamp` is the sound of; negative before it.
  int64_t DvFrameOf(Time stamp, Time userValue) const;
  /// For a grid that `awaitsStart`, takes the blocks that decoding the stream from its start gives, in order, each
  /// stamped (100 ns) and of `samples` at `rate`, until it answers that it knows where the grid starts.
  bool LearnFrom(Time stamp, int samples, int rate);
  /// The stream ended before that: it starts where its one block does.
  void LearnEnd();

  double firstStart = 0;  ///< Exactly, where decoding from the start puts the first block; without the user value.
  Time keptStart = 0;     ///< Where FFmpeg stamps the first sample that it keeps, after the skip that the file states.
  /// Of the grid, for blocks of several lengths and for TTA's, whose last is shorter; 0 for the length of the decoded
  /// block.
  double unit = 0;
  Time tick = 0;  ///< Of the stream's time base.
  /// Of a file of bare coded sound, whose stamps FFmpeg adds up from the blocks' lengths, each rounded down to a tick
  /// of this time base; {0, 1} for other streams.
  AVRational summedBase{0, 1};
  int sampleRate = 0;
  bool dvFrames = false;     ///< The blocks are the sound of DV frames, placed by the counts that the frames state.
  bool ntscDv = false;       ///< Where those cannot be read: the blocks follow the locked sequence of 29.97-frame DV.
  bool awaitsStart = false;  ///< Where the first block lies is found by decoding it.
  /// Coded blocks of one length, which muxers that stamp by the millisecond may stamp a millisecond or two away from
  /// where they start (mkvmerge does): a stamp is put on the grid up to a quarter of a block away. PCM packets,
  /// FLAC's blocks, whose lengths an encoder may vary, and blocks of several lengths are put there only within a tick.
  bool oneLength = false;
  /// Of LPCM in a program stream, whose blocks are placed by the counts of the samples of the packets before them.
  std::optional<int> lpcmSubstream;

 private:
  std::optional<std::pair<Time, int>> firstBlock_;  ///< The first block that learning took: its stamp and samples.
};

/// The jumps of the stamps of a stream with `grid` that decoding from the start joins up.
inline Time SoundJitterOf(const std::optional<BlockGrid>& grid) { return grid ? grid->Jitter() : kSoundJitter; }

/// Coded blocks of one length stamped by the sample, with an index that lists every packet, whose stamps do not all
/// follow on from the blocks before: MP4 copied from Matroska keeps its stamps, rounded to milliseconds, and a join of
/// files copied one after the other starts the second with its priming, over the end of the first. Decoding from the
/// start joins such blocks up unless a stamp lies more than a jitter from where the blocks before end; where it does, a
/// new run begins there, which goes where its stamp puts it. Times are 100 ns, with the file's start taken off.
class BlockRuns {
 public:
  /// The runs of `stream` of `context`, whose index MP4's tables filled at the open with every packet, which stays so
  /// as the file is read; nothing for other containers and codecs, and where every block follows on from the one
  /// before. `jitter`: smaller gaps and overlaps between stamps are joined up.
  static std::optional<BlockRuns> Of(const AVFormatContext* context, const AVStream& stream, Time fileStart,
                                     Time jitter);

  /// Where decoding from the start puts the block that the index stamps `stamp`, when that is elsewhere. `userValue`
  /// was added to every stamp.
  std::optional<Time> Place(Time stamp, Time userValue) const;
  /// Whether a run that starts over the end of the blocks before it starts after the block stamped `decoded` and
  /// before `stop`: the sound before such a run is only known once its first block has been decoded.
  bool OverlapsBefore(Time decoded, Time stop, Time userValue) const;
  /// Where the first run after the block stamped `decoded` starts, where that run starts over the end of the blocks
  /// before it: decoding from the start plays the sound before it only up to there.
  std::optional<Time> NextOverlap(Time decoded, Time userValue) const;

 private:
  BlockRuns(const AVStream& stream, int64_t length, Time fileStart)
      : stream_(&stream), length_(length), fileStart_(fileStart) {}
  int64_t TicksOf(Time stamp, Time userValue) const;
  Time TimeOf(int64_t ticks, Time userValue) const;

  const AVStream* stream_;  ///< Whose index stays as the open found it.
  int64_t length_;          ///< Of a block, in the stream's time base.
  Time fileStart_;
  /// Each run's first entry of the index and where its block goes, in the stream's time base; the first run starts
  /// with the first entry.
  std::vector<std::pair<int, int64_t>> runs_;
  /// The stamps of the runs that start over the end of the blocks before them, in order.
  std::vector<int64_t> overlaps_;
};

/// The stamps of a stream's blocks after its first, where they sit off the samples that decoding from the start joins
/// up: a muxer may stamp every block but the first as if the first had lost what the decoder drops from the start of
/// the stream (GStreamer's transport stream muxer takes Opus's pre-skip off them so, though its first packet keeps
/// all its samples), and decoding from the start joins each block on where the one before it ends, across a jump of
/// less than a jitter. The stream's first blocks tell by how much, once; after a seek, a block goes that far from its
/// stamp. Times are 100 ns.
class StampShift {
 public:
  /// `tick`: of the stream's time base. `jitter`: decoding from the start joins up smaller jumps.
  StampShift(Time tick, Time jitter) : tick_(tick), jitter_(jitter) {}

  /// Takes the blocks that decoding the stream from its start gives, in order, each stamped and of `samples` at `rate`,
  /// until it answers that it knows the shift.
  bool LearnFrom(Time stamp, int samples, int rate);
  /// The stream ended before that: its stamps stand.
  void LearnEnd() { shift_ = 0; }
  /// Learning starts again, from the stream's first block.
  void Forget() { *this = StampShift(tick_, jitter_); }
  bool Learnt() const { return shift_.has_value(); }

  /// How far beyond its stamp decoding from the start puts the block stamped `stamp`, to which `userValue` was added:
  /// nothing for the stream's first block, or where the first blocks follow on from each other by their stamps, or do
  /// not all lie one shift off.
  Time Of(Time stamp, Time userValue) const;

 private:
  Time tick_;
  Time jitter_;
  std::optional<Time> first_;    ///< The stamp of the first block.
  double next_ = 0;              ///< Where the blocks so far end, joined up from the first, exactly.
  double sample_ = 0;            ///< The duration of a sample.
  std::vector<double> offsets_;  ///< How far before that each later block is stamped.
  std::optional<Time> shift_;
};

/// A parser that starts within a frame after a reposition hands out the piece of it before the next frame as a packet
/// of its own, which does not decode. That piece takes the stamp of the container's packet that it came in, which
/// belongs to the first frame that starts in it, and the parser stamps each frame after it one frame late, counting on
/// from there, until the container stamps one again (mplex writes AC-3 so). This takes the piece's duration off those.
class CutFrameStamps {
 public:
  /// The first packet after a reposition did not decode.
  void FirstFailed(const AVPacket& packet);
  /// How far the packet's stamps are to go back, in the stream's time base; 0 for a packet that the container stamped.
  int64_t ShiftOf(const AVPacket& packet);
  void Reset() { cut_.reset(); }

 private:
  struct Cut {
    int64_t shift = 0;  ///< The piece's duration.
    int64_t next = 0;   ///< The stamp that the next packet has if the parser counted on to it.
  };
  std::optional<Cut> cut_;
};

}  // namespace drevo
