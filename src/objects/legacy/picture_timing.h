// How a legacy input's stream times the pictures that its decoder gives: by their stamps, by the group time codes of
// MPEG video where the input asks for them, and without a stamp by the picture before; and whether the seek in hand
// landed where its target needs, or is made again (`LandingChecks`).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "decoders/ffmpeg/codec_session.h"
#include "decoders/ffmpeg/loss_let_out.h"
#include "decoders/ffmpeg/unstamped_reference.h"
#include "media/ffmpeg/packet.h"
#include "objects/legacy/decode_state.h"
#include "objects/legacy/gop_timecode.h"
#include "objects/legacy/input_state.h"
#include "objects/legacy/landing_checks.h"

namespace drevo {

/// The decoding thread's own, but for the open and the start of the group time codes, which its queue does before
/// that thread runs. Stamps are in the stream's time base; a record's times count on the input's time line.
class PictureTiming {
 public:
  /// `discontinuity` is the queue's: the next frame, of pictures or sound, is a discontinuity.
  PictureTiming(LegacyInputState& input, LandingChecks& landing, const CodecSession& codec,
                std::atomic<bool>& discontinuity)
      : input_(input), landing_(landing), codec_(codec), discontinuity_(discontinuity) {}

  /// By the open of `stream` at `frameRate`, whose container states a field's duration for each picture where
  /// `countsFields`. The stream outlives the queue's use of it.
  void Open(const AVStream& stream, double frameRate, bool countsFields);
  /// The group time code of the stream's first packet; frames count on from it.
  void StartGopTimecode(int64_t code);
  /// The decoding thread has taken a restart: what was followed of the old position goes.
  void Restart();

  /// Whether the group time codes, not the stamps alone, label and may place the pictures.
  bool UsesGopTimecodes() const { return (input_.mpegTimecode || input_.seekTimecode) && tracker_.IsStarted(); }
  /// Of a packet of the stream as it is taken: its group time code, which may tell that a seek by them found a group
  /// too far from its target (kErrSeeking, with the seek asked for again).
  HRESULT FollowGroups(const MPacket& packet, DecodeState& state);
  /// Of a packet, not the empty one of a drain, as it goes to the decoder: what a picture without a stamp, or one let
  /// out at a loss, is told by.
  void NoteFed(const MPacket& packet);
  /// Whether the decoder let the picture out where a loss was, rather than decode it.
  bool IsLetOut(const AVFrame& picture) { return lossLetOut_.IsLetOut(picture); }
  /// S_OK with the picture's times in `time`; S_FALSE to drop it; kErrSeeking when the input must seek again.
  HRESULT TimePicture(const AVFrame& frame, DecodeState& state, FrameTimeRecord& time);
  /// Puts a picture whose stamps its time base rounded back onto the grid of the rate; whether it moved its start.
  bool AlignToRate(FrameTimeRecord& time) const;
  /// Where the picture of a packet that goes to the decoder starts on the input's time line, as its stamp tells before
  /// the decoder gives it out, and on the grid of the rate as its record will be; kNoTime where the stamp does not
  /// place it: there is none, or the group time codes do.
  Time StartOf(const AVPacket& packet) const;
  /// Whether a picture since the restart had no stamp and was timed on from the one before it, which a picture left
  /// out between them would move.
  bool CountsOnFromThePictureBefore() const { return countedOn_; }

 private:
  /// The time of a group time code's frame count, in stream units on the source's clock.
  int64_t GopFrameTime(int64_t frames) const;
  /// kErrSeeking, with a seek of the input asked for, when the group that a seek found lies too far from its target.
  HRESULT CheckGopSeek(int64_t groupTime, DecodeState& state);
  /// A frame of the rate, in stream units; 0 without a rate.
  int64_t FrameUnits() const;
  /// The picture's stamp in `at` (AV_NOPTS_VALUE for none), and the frame count of its group time code in
  /// `groupFrame` (-1 for none). S_FALSE to drop a picture that the group time codes place, but for which they have
  /// no count.
  HRESULT StampOf(const AVFrame& frame, bool byGroups, int64_t& at, int64_t& groupFrame);
  /// Whether the seek in hand landed where its target needs: S_OK, with `at` moved where a seek by bytes is retimed;
  /// S_FALSE to drop a picture before the first key picture; kErrSeeking where the seek is made again.
  HRESULT CheckLanding(const AVFrame& frame, DecodeState& state, bool byGroups, int64_t& at);
  /// The picture's times, flags and time code, from its stamp `at` and its group's frame count `groupFrame`.
  void Place(const AVFrame& frame, const DecodeState& state, int64_t at, int64_t groupFrame, FrameTimeRecord& time);
  /// A time that the time base rounded, back on the grid of the rate.
  Time OnGrid(Time time) const;
  /// How long a picture lasts until the next one's start is known.
  Time OwnDuration(const AVFrame& frame, int64_t statedDuration) const;

  LegacyInputState& input_;
  LandingChecks& landing_;
  const CodecSession& codec_;
  std::atomic<bool>& discontinuity_;

  // Set by the open.
  const AVStream* stream_ = nullptr;
  AVRational timeBase_{1, 1};
  double frameRate_ = 0;
  bool countsFields_ = false;  ///< The container states a field's duration for each picture.

  GopTimecodeTracker tracker_;
  SeekEstimator estimator_;
  int64_t lastTime_ = AV_NOPTS_VALUE;
  int64_t lastDuration_ = 0;  ///< The last picture's own; 0 when it has none.
  bool countedOn_ = false;
  UnstampedReference references_;  ///< Of the pictures given to the decoder since the restart.
  LossLetOut lossLetOut_;
  int64_t lastDecodedStart_ = AV_NOPTS_VALUE;  ///< Of the last picture out of the decoder since the restart.
  /// Where a seek by bytes that is retimed moved the pictures, from their stamps to the target.
  int64_t timeOffset_ = 0;
};

}  // namespace drevo
