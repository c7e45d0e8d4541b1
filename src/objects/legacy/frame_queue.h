// The pipeline of one stream of a legacy input: the packets that the reading thread has demuxed, the decoder, the
// decoded pictures waiting for delivery, and the captions waiting for their pictures. The queue runs the decoding loop
// and holds the picture that shows at a seek's target; its parts time the frames (PictureTiming, SoundTiming), check
// where a seek landed (LandingChecks) and hand the frames on (FrameDelivery).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/worker_thread.h"
#include "decoders/ffmpeg/codec_session.h"
#include "decoders/ffmpeg/picture_run.h"
#include "decoders/ffmpeg/wanted_pictures.h"
#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"
#include "objects/legacy/decode_state.h"
#include "objects/legacy/frame_delivery.h"
#include "objects/legacy/input_state.h"
#include "objects/legacy/landing_checks.h"
#include "objects/legacy/packet_buffer.h"
#include "objects/legacy/picture_timing.h"
#include "objects/legacy/sound_timing.h"

namespace drevo {

/// Made, opened, named and closed by its input's thread; fed by the reading thread; decoded on a thread of its own, and
/// for video delivered on a second one. A closed queue sends no notice.
class FrameQueue {
 public:
  FrameQueue(LegacyInputState& input, int32_t packetLimit);
  ~FrameQueue() { Close(); }
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  /// Binds the queue to a stream of `holder`, whose packets come with `stampShift` ticks added to their stamps, opens
  /// its decoder and starts its threads. kErrUnsupportedStream for a stream that is neither video nor audio or has no
  /// output layout, kErrNoDecoder, E_FAIL when the decoder does not open, and kErrUnsupportedFormat for a format that
  /// cannot be delivered. The caller closes the queue on failure. `localPath`: of the file, where it is one, whose
  /// counts of samples may place the sound after a seek; `ownMxf`: its packets come from our MXF reader.
  HRESULT Open(const ComPtr<AVFormatContextFFM>& holder, int streamIndex, int64_t stampShift,
               std::u16string_view localPath = {}, bool ownMxf = false);
  /// Stops both threads, after a reset notice of a named queue. A decoding thread speaks to the input, which reads the
  /// other queues of the input; so every queue of an input stops before any lets go of its stream.
  void StopThreads();
  /// Stops both threads as above and lets go of the decoder and the stream.
  void Close();

  /// "Video", "Audio.2", ... behind `prefix`, by the place of the stream among those of its kind.
  void SetName(std::u16string_view prefix, int32_t kindIndex);
  void SetBuffering(double minSeconds, double maxSeconds, bool strict, bool waitForKey);
  void SetPacketLimit(int32_t limit);
  /// The group time code of the stream's first packet, read ahead by the open; frames count on from it.
  void StartGopTimecode(int64_t code) { pictures_.StartGopTimecode(code); }

  AVMediaType Kind() const { return kind_; }
  int StreamIndex() const { return streamIndex_; }
  const std::u16string& Name() const { return name_; }
  /// As the last frame was labelled; at first, as the stream describes itself.
  FormatDescriptor Format() const { return delivery_.Format(); }
  /// The first time of the stream, 100 ns on the source's clock.
  Time StartTime() const { return startTime_; }
  double FrameRate() const { return frameRate_; }
  /// How much of a sound stream its decoder needs before the first sample that it gives right; 0 for pictures.
  Time SoundLeadIn() const { return leadIn_; }
  /// Whether where a sound stream's first block after a seek starts is told once it is placed
  /// (`SoundPlacement::PlacedStartTold`).
  bool SoundStartTold() const { return soundStartTold_; }
  /// Whether where the first block of sound lies must be learnt by decoding the start, from the blocks that that gives
  /// one after the other, until LearnSoundStart answers true.
  bool AwaitsSoundStart() const { return sound_.AwaitsStart(); }
  bool LearnSoundStart(const AVFrame& block) { return sound_.LearnStart(block); }
  /// Learning has ended, whatever came of it.
  void EndSoundStart() { sound_.EndStart(); }
  AVRational TimeBase() const { return timeBase_; }
  const AVStream* Stream() const;
  /// How many pictures a seek decodes beyond its frame before the next one can begin: the one after the frame, which
  /// ends it, and those that the decoder's frame threads hold back, as it was opened.
  int SeekOverrun() const { return seekOverrun_; }
  /// Whether the decoding thread ended with an error.
  bool HasFailedThread() const;

  /// For the reading thread. A null packet ends the stream. True while the stream wants more.
  bool PushPacket(ComPtr<MPacket> packet, const XMLNodePtr& info);
  /// Nothing is queued, nor the end, for a stream that decodes.
  bool IsStarving() const;
  /// Drops what is queued and decoded and lets the decoder start anew from `target` (100 ns on the source's clock),
  /// with frames from `start` on to be decoded but not shown. Without a target, the next frame is simply a
  /// discontinuity. With one, waits until the decoding thread has taken it, or the reading thread is asked to stop.
  /// `request` is the input's number of the request of the seek, which a seek made again from here names; `holds` the
  /// input's count of held flushes as that request was stored (see LegacyInputState::flushHolds).
  void Restart(std::optional<Time> target, Time start, int32_t direction, uint64_t request, uint64_t holds,
               uint64_t seek = 0);
  /// Ends a wait of Restart, once the input is stopping.
  void CancelWaits();
  /// Play at a rate that steps over frames asks only for the pictures that show at the times of `grid` (100 ns on the
  /// input's time line; its slack is the queue's own), until the next restart: the decoder leaves out those that no
  /// step shows and nothing refers to (`WantedPictures`). Taken only where `current` still holds under the queue's
  /// lock, which a restart takes too: a grid of a position that a seek has left is not. Whether the queue took it; one
  /// of sound, or of pictures that stand alone, does not. Any thread.
  bool DecodeAtSteps(const StepGrid& grid, const std::function<bool()>& current);
  /// The next frame carries the discontinuity flag, and the receiver hears of a reset with flag 0 where no flush has
  /// been held since the count `holds` of the request in hand.
  void MarkDiscontinuity(uint64_t holds);

  /// Caption pairs of the stream's own caption track, and blocks of caption data, due at `time` (100 ns).
  void AddCaptionPairs(std::span<const uint8_t> pairs, Time time);
  void AddCaptionBlock(std::span<const uint8_t> block, Time time);

  HRESULT NotifyStreamEnd() { return delivery_.NotifyStreamEnd(); }

 private:
  HRESULT OpenDecoder(const AVStream& stream);
  HRESULT DescribeOutput(const AVStream& stream, FormatDescriptor& format);

  HRESULT DecodeLoop();
  /// Takes a new seek target from the reader. False when there was none.
  bool TakeRestart(DecodeState& state);
  /// Ends the receiver's flush that the restart taken began, given the input's count of held flushes as it began.
  void EndFlush(uint64_t holds);
  void DecodeQueued(const ComPtr<MPacket>& packet, DecodeState& state);
  void CountError();
  /// S_OK with the block's times in `time`, and in `samples` how many of its samples, from its first, are heard;
  /// S_FALSE to drop it; kErrSeeking when the input must seek again.
  HRESULT TimeAudio(const AVFrame& frame, const DecodeState& state, FrameTimeRecord& time, int32_t& samples);
  /// Whether `packet` of a video stream is kept from the decoder, as one before the first key packet after a seek into
  /// the file. Notes a key packet in `state`.
  bool SkipsBeforeKey(const AVPacket& packet, DecodeState& state);
  /// Takes the grid of steps told since the last packet, if one was.
  void TakeSteps(std::optional<std::optional<StepGrid>> told);
  /// Whether the decoder may leave the picture of `packet`, which goes in next, out (`WantedPictures`).
  bool LeavesOut(const MPacket& packet, const DecodeState& state);
  /// Whether a step backwards has all it needs of the decoder once `packet`, which went in, is decoded: the picture
  /// at its target and the one after it (`PictureRun`). The decoder is then drained, and spent until the next restart.
  bool EndsStepBack(const MPacket& packet, const DecodeState& state);
  /// The seek's target on the input's time line, as the ticks of the stream's clock tell it.
  Time TargetTicks(const DecodeState& state) const;
  /// The pairs that an SCC file has for the frame join the captions that wait for it.
  void AddSideCarPairs(const FrameTimeRecord& time);

  /// Hands a timed picture on, or, while a seek looks for the picture that shows at its target, holds the last one that
  /// starts by then until the next one tells whether the target lies within it. S_FALSE for one held.
  HRESULT ShowVideo(AVFramePtr frame, FrameTimeRecord time, DecodeState& state);
  /// Hands on the picture held by a seek: it shows until `next` starts, or for its own duration without one.
  HRESULT DeliverCandidate(std::optional<Time> next);
  std::vector<uint8_t> TakeCaptionsFor(int64_t time);

  void ClearCaptions();
  bool IsSeekPending() const { return pendingSeek_ != kNoSeek; }

  static constexpr int64_t kNoSeek = -1;
  static constexpr int64_t kRestartWithoutTarget = -2;

  LegacyInputState& input_;
  ComPtr<AVFormatContextFFM> holder_;
  AVStream* stream_ = nullptr;
  AVRational timeBase_{1, 1};
  AVMediaType kind_ = AVMEDIA_TYPE_UNKNOWN;
  int streamIndex_ = -1;
  std::u16string name_;
  int32_t kindIndex_ = 0;
  Time startTime_ = 0;
  int64_t streamStart_ = AV_NOPTS_VALUE;  ///< The stream's first stamp, on the clock of its packets.
  double frameRate_ = 0;                  ///< Set by the open.
  /// The stream's, for pictures that state none, as the open found it: the reading thread may rewrite the stream's.
  AVRational sampleAspect_{0, 1};
  Time leadIn_ = 0;             ///< Set by the open.
  bool soundStartTold_ = true;  ///< Set by the open.
  /// Breaks off a walk of the counts when the threads stop.
  CEvent countsAbort_{CEvent::kManualReset};
  SoundTiming sound_{countsAbort_};
  std::atomic<bool> open_ = false;
  std::atomic<int> seekOverrun_ = 0;  ///< Set by the open.
  bool stopped_ = false;  ///< The threads have stopped and the stream is still held. The input's thread's own.

  // The decoding thread's own.
  CodecSession codec_;
  LandingChecks landing_;
  PictureTiming pictures_;
  /// The picture that a seek holds, with its times.
  struct Candidate {
    AVFramePtr frame;
    FrameTimeRecord time;
  };
  std::optional<Candidate> candidate_;
  int32_t errorCount_ = 0;
  WantedPictures wanted_;
  Time lastShown_ = kNoTime;  ///< The start of the picture handed on last since the restart.
  PictureRun stepBack_;       ///< Of the packets that a step backwards has given the decoder since the restart.
  /// The step backwards has drained the decoder, which lacks the references of the packets that follow.
  bool stepSpent_ = false;

  mutable std::mutex packetLock_;  ///< Guards the packet buffer, and the restart hand-over below.
  std::condition_variable seekTaken_;
  PacketBuffer packets_;
  bool seekDone_ = true;
  std::atomic<int64_t> pendingSeek_ = kNoSeek;  ///< Stream units, or kRestartWithoutTarget.
  int64_t pendingSeekStart_ = 0;
  Time pendingSeekAsked_ = 0;
  uint64_t pendingRequest_ = 0;
  uint64_t pendingFlushHolds_ = 0;  ///< The input's count of held flushes as the restart began.
  uint64_t pendingSeekNumber_ = 0;
  std::atomic<int32_t> seekDirection_ = 1;
  std::atomic<bool> discontinuity_ = true;
  /// The grid of steps told last, none after a restart; the decoding thread takes it with the next packet.
  std::optional<StepGrid> steps_;
  bool stepsTold_ = false;

  uint64_t decodedGeneration_ = 0;  ///< Of the restart that the decoding thread took last; its own.

  std::mutex captionLock_;
  std::map<int64_t, std::vector<uint8_t>> captions_;  ///< By stream time.

  CWorkerThread decoder_;
  FrameDelivery delivery_;
};

}  // namespace drevo
