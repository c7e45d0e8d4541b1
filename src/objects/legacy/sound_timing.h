// How a queue of a legacy input times the blocks of sound that its decoder gives: the packets are mended on their way
// in, the first block after a seek goes where decoding from the start puts it, the blocks after it join up, and a block
// over which the next run of blocks starts is heard only up to there. Where the sound goes is `SoundPlacement`'s, which
// the normal mode's sound track holds too; this is what the older mode's queue does with it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "drevo/records.h"
#include "media/ffmpeg/api.h"
#include "platform/sync/event.h"
#include "reader/tracks/sound_placement.h"

namespace drevo {

/// The decoding thread's own, but for the open and the learning of where the sound starts, which its queue does before
/// that thread runs. Stamps are in the stream's time base unless named otherwise.
class SoundTiming {
 public:
  /// `abort` breaks off a walk of the counts when the queue's threads stop.
  explicit SoundTiming(const CEvent& abort) : abort_(abort) {}

  /// By the open of a stream of `timeBase` whose first stamp, on the clock of its packets, is `streamStart`.
  void Open(SoundPlacement placement, AVRational timeBase, int64_t streamStart);

  /// Whether where the first block of sound lies must be learnt by decoding the start, from the blocks that that gives
  /// one after the other, until LearnStart answers true.
  bool AwaitsStart() const {
    return (placement_.grid && placement_.grid->awaitsStart) || (placement_.shift && !placement_.shift->Learnt());
  }
  bool LearnStart(const AVFrame& block);
  /// Learning has ended, whatever came of it.
  void EndStart();

  /// The decoding thread has taken a restart: what was followed of the old position goes.
  void Restart();

  /// What the decoder is given for a packet, and what that is made of.
  struct Prepared {
    AVPacket view{};  ///< Shares the data of the packet read or of `whole`.
    AVPacketPtr whole;
    AVPacketPtr copy;
  };
  /// The packet to decode for `packet`, the `index`th since the restart (0 for its first), into `decoder`; kept in
  /// `prepared`. `discontinuity`: the first block of a new stretch is still to come. The first after a restart has its
  /// stamps mended where a seek cut a frame, loses the group of samples that the packet before began, and is not cut
  /// by the skip that the stream states for its start; the places of packets that Matroska's counts tell are kept
  /// until the first block comes.
  const AVPacket& Prepare(const AVPacket& packet, int32_t index, bool discontinuity, const AVCodecContext& decoder,
                          Prepared& prepared);
  /// The first packet after a restart did not decode.
  void FirstFailed(const AVPacket& packet) { cutFrame_.FirstFailed(packet); }

  /// What a block's timing needs of the seek under way.
  struct Seek {
    int64_t target = -1;   ///< Of the seek that the block is the first after; -1 for none.
    Time keptBefore = 0;   ///< How long before the target the sound stays, 100 ns.
    bool retimed = false;  ///< The input seeks by bytes and gives what it lands on the time asked for.
    Time origin = 0;       ///< The time that counts as 0 on the input's time line, 100 ns on the source's clock.
  };
  /// Where a block after a seek starts, for the check of whether it came late.
  struct Start {
    Time at = 0;  ///< 100 ns on the source's clock.
    /// How far from there its first sample may lie: a sample where the counts of the samples before it placed it;
    /// nothing where its stamp did, which lies within a tick of its stamps.
    std::optional<Time> within;
    /// Whether it tells where the sound starts: not where it is the stamp of sound whose stamps do not tell it
    /// (`SoundPlacement::StampsTellStart`).
    bool told = true;
  };
  /// S_OK with the block's times in `time` (on the input's time line) and in `samples` how many of its samples, from
  /// its first, are heard; S_FALSE to drop it; kErrSeeking where `late`, asked where a block after a seek starts (100
  /// ns on the source's clock), once it is placed, answers that the input seeks again from further back.
  /// `takeDiscontinuity` flags `time` where a new stretch begins, and answers whether one does.
  HRESULT TimeBlock(const AVFrame& frame, const Seek& seek, FrameTimeRecord& time, int32_t& samples,
                    const std::function<bool(const Start&)>& late,
                    const std::function<bool(FrameTimeRecord&)>& takeDiscontinuity);

  /// Of every block of sound decoded, whatever the position, 100 ns.
  Time LongestBlock() const { return longestBlock_; }

 private:
  const CEvent& abort_;
  AVRational timeBase_{1, 1};
  int64_t streamStart_ = AV_NOPTS_VALUE;
  /// Where the first block of sound after a seek goes, as decoding from the start would put it, and how the blocks
  /// after it join up.
  SoundPlacement placement_;
  CutFrameStamps cutFrame_;
  /// The stamps of the packets of sound given to the decoder while a seek's first block is awaited, and where the
  /// Matroska counts put them, oldest first.
  std::deque<std::pair<Time, Time>> matroskaStarts_;
  int64_t lastTime_ = AV_NOPTS_VALUE;  ///< Where the last block ends.
  /// How far the blocks since the restart were moved onto its target, where the seek was retimed.
  int64_t timeOffset_ = 0;
  /// Where the last block passed over on the way to the target ends, while the next is awaited; AV_NOPTS_VALUE
  /// otherwise.
  int64_t skippedEnd_ = AV_NOPTS_VALUE;
  std::optional<double> soundEnd_;  ///< Where the last block ends, exactly, 100 ns on the source's clock.
  Time longestBlock_ = 0;
};

}  // namespace drevo
