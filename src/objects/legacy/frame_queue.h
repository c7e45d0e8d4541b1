// The pipeline of one stream of a legacy input: the packets that the reading thread has demuxed, the decoder, the
// decoded pictures waiting for delivery, and the captions waiting for their pictures.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/worker_thread.h"
#include "decoders/ffmpeg/codec_session.h"
#include "decoders/ffmpeg/loss_let_out.h"
#include "decoders/ffmpeg/unstamped_reference.h"
#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"
#include "objects/legacy/frame_delivery.h"
#include "objects/legacy/gop_timecode.h"
#include "objects/legacy/input_state.h"
#include "objects/legacy/packet_buffer.h"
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
  void StartGopTimecode(int64_t code);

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
  /// Whether where the first block of sound lies must be learnt by decoding the start, from the blocks that that gives
  /// one after the other, until LearnSoundStart answers true.
  bool AwaitsSoundStart() const { return sound_.AwaitsStart(); }
  bool LearnSoundStart(const AVFrame& block) { return sound_.LearnStart(block); }
  /// Learning has ended, whatever came of it.
  void EndSoundStart() { sound_.EndStart(); }
  AVRational TimeBase() const { return timeBase_; }
  const AVStream* Stream() const;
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
  /// The next frame carries the discontinuity flag, and the receiver hears of a reset with flag 0 where no flush has
  /// been held since the count `holds` of the request in hand.
  void MarkDiscontinuity(uint64_t holds);

  /// Caption pairs of the stream's own caption track, and blocks of caption data, due at `time` (100 ns).
  void AddCaptionPairs(std::span<const uint8_t> pairs, Time time);
  void AddCaptionBlock(std::span<const uint8_t> block, Time time);

  HRESULT NotifyStreamEnd() { return delivery_.NotifyStreamEnd(); }

 private:
  /// What the decoding thread keeps between packets.
  struct DecodeState {
    int64_t target = -1;  ///< Stream units; -1 for none.
    int64_t start = 0;    ///< Where the seek began reading, stream units.
    /// The target as it was asked for, 100 ns on the source's clock, which a seek made again asks for too: the
    /// target in stream units went down to a tick, and would go down by another each time it was asked for again.
    Time asked = 0;
    uint64_t seek = 0;  ///< The input's number of the seek (SeekLanding).
    bool blocked = false;
    bool reached = false;  ///< A picture that starts by the target has come since the seek.
    bool keyed = false;    ///< A key picture has come since the seek.
    bool keyFed = false;   ///< A key packet has gone to the decoder since the seek.
    int32_t packets = 0;   ///< Decoded since the seek.
    uint64_t request = 0;  ///< The input's number of the request of the seek.
  };

  HRESULT OpenDecoder(const AVStream& stream);
  HRESULT DescribeOutput(const AVStream& stream, FormatDescriptor& format);

  HRESULT DecodeLoop();
  /// Takes a new seek target from the reader. False when there was none.
  bool TakeRestart(DecodeState& state);
  /// Ends the receiver's flush that the restart taken began, given the input's count of held flushes as it began.
  void EndFlush(uint64_t holds);
  void DecodeQueued(const ComPtr<MPacket>& packet, DecodeState& state);
  void CountError();
  bool UsesGopTimecodes() const { return (input_.mpegTimecode || input_.seekTimecode) && tracker_.IsStarted(); }
  /// How long before its start a picture counts, by the ticks of the stream's stamps.
  Time StampSlack() const;
  /// The time of a group time code's frame count, in stream units on the source's clock.
  int64_t GopFrameTime(int64_t frames) const;
  /// Asks the input to seek again for the request numbered `request` (see LegacyInputState::reseek), and drops the
  /// packets queued since that request's restart. A newer request leaves both alone: its restart may be under way, and
  /// the packets its own.
  void SeekAgain(uint64_t request, Time target, Time extraMargin, bool backOff, Time picture);
  /// kErrSeeking, with a seek of the input asked for, when the group that a seek found lies too far from its target.
  HRESULT CheckGopSeek(int64_t groupTime, DecodeState& state);
  /// S_OK with the frame's times in `time`; S_FALSE to drop it; kErrSeeking when the input must seek again. For sound,
  /// `samples` gets how many of the block's, from its first, are heard.
  HRESULT TimeAudio(const AVFrame& frame, const DecodeState& state, FrameTimeRecord& time, int32_t& samples);
  HRESULT TimeVideo(const AVFrame& frame, DecodeState& state, FrameTimeRecord& time);
  /// Whether a seek whose first picture starts at `at`, after its target, or that found no picture, could have landed
  /// earlier: then it is made again from further back.
  bool SeeksAgainForLateLanding(std::optional<int64_t> at, const DecodeState& state);
  /// Whether the first block of sound after a seek, stamped `at`, starts after the picture that shows at the target,
  /// less the decoder's lead-in, so that it is made again from further back: a seek lands on the key picture, whose
  /// sound a container may store before it, and one that finds one byte for all streams (Ogg's) leaves behind the
  /// sound that lies before that byte, whatever its time.
  bool SeeksAgainForLateSound(int64_t at, const DecodeState& state);
  /// Whether the picture that shows at a seek's target, which starts at `pictureStart` (on the input's time line),
  /// lacks some of its sound, or what lies before it in the file, so that the seek is made again from further back.
  bool SeeksAgainForSoundOf(Time pictureStart, const DecodeState& state);
  /// Whether a seek after which the stream of sound ended before any packet came is made again from further back, by
  /// the longest block decoded and a second more: it landed beyond the start of the last block, as one on a key
  /// picture that a container files after that block does, where the sound may well go on past the target. Not where
  /// the blocks decoded are no longer than kLongSoundBlock: then the sound has ended.
  bool SeeksAgainForSoundBeforeTheEnd(const DecodeState& state);
  /// Asks for the seek again, from `late` and a second further back than before, for the picture that starts at
  /// `pictureStart` (on the input's time line), whose sound it keeps; `kNoTime` for none. Always true. The one way in
  /// which each of the checks above goes back.
  bool SeekAgainFromFurtherBack(const DecodeState& state, Time late, Time pictureStart);
  /// Whether `packet` of a video stream is kept from the decoder, as one before the first key packet after a seek into
  /// the file. Notes a key packet in `state`.
  bool SkipsBeforeKey(const AVPacket& packet, DecodeState& state);
  /// Whether a seek may be made again from further back: the input can seek, and not by bytes that are retimed, which
  /// would land no better.
  bool CanSeekFurtherBack() const;
  /// Whether the seek began at the start of the source, before which it can land no earlier.
  bool BeganAtTheStart(const DecodeState& state) const;
  /// How long before a seek's target the sound stays, 100 ns.
  Time SoundKeptBeforeTarget(const DecodeState& state) const;
  bool TakeDiscontinuity(FrameTimeRecord& time);
  /// The pairs that an SCC file has for the frame join the captions that wait for it.
  void AddSideCarPairs(const FrameTimeRecord& time);

  /// Hands a timed picture on, or, while a seek looks for the picture that shows at its target, holds the last one that
  /// starts by then until the next one tells whether the target lies within it. S_FALSE for one held.
  HRESULT ShowVideo(AVFramePtr frame, FrameTimeRecord time, DecodeState& state);
  /// Puts a picture whose stamps its time base rounded back onto the grid of the rate; whether it moved its start.
  bool AlignToRate(FrameTimeRecord& time) const;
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
  bool countsFields_ = false;             ///< The container states a field's duration for each picture.
  double frameRate_ = 0;                  ///< Set by the open.
  /// The stream's, for pictures that state none, as the open found it: the reading thread may rewrite the stream's.
  AVRational sampleAspect_{0, 1};
  Time leadIn_ = 0;  ///< Set by the open.
  /// Breaks off a walk of the counts when the threads stop.
  CEvent countsAbort_{CEvent::kManualReset};
  SoundTiming sound_{countsAbort_};
  std::atomic<bool> open_ = false;
  bool stopped_ = false;  ///< The threads have stopped and the stream is still held. The input's thread's own.

  // The decoding thread's own.
  CodecSession codec_;
  GopTimecodeTracker tracker_;
  SeekEstimator estimator_;
  int64_t lastTime_ = kNoTime;
  int64_t lastDuration_ = 0;       ///< The last picture's own, in stream units; 0 when it has none.
  UnstampedReference references_;  ///< Of the pictures given to the decoder since the restart.
  LossLetOut lossLetOut_;
  int64_t lastDecodedStart_ =
      AV_NOPTS_VALUE;  ///< Of the last picture out of the decoder since the restart, by its stamp.
  /// The picture that a seek holds, with its times.
  struct Candidate {
    AVFramePtr frame;
    FrameTimeRecord time;
  };
  std::optional<Candidate> candidate_;
  int64_t timeOffset_ = 0;
  int32_t errorCount_ = 0;
  std::optional<int64_t> gopTimecode_;  ///< Of the packet being decoded.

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

  uint64_t decodedGeneration_ = 0;  ///< Of the restart that the decoding thread took last; its own.

  std::mutex captionLock_;
  std::map<int64_t, std::vector<uint8_t>> captions_;  ///< By stream time.

  CWorkerThread decoder_;
  FrameDelivery delivery_;
};

}  // namespace drevo
