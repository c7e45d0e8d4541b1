// Reading an audio track: decodes into the holder's buffer and keeps that buffer at its place on the time line.
#pragma once

#include <deque>

#include <optional>

#include "reader/tracks/audio_decoder.h"
#include "reader/tracks/sound_placement.h"
#include "reader/tracks/track.h"

namespace drevo {

/// What the audio of one frame is decoded for.
struct AudioRequest {
  FrameTimeRecord frame;
  std::optional<Time> target;  ///< The position, when the frame was asked for by one.
  Time correction = 0;         ///< The video's correction of the source's stamps.
};

/// For one thread at a time.
class AudioTrack : public Track<MAudioDecoder> {
 public:
  explicit AudioTrack(Track opened);

  /// Whether the buffer holds `target`, or ends just before it.
  bool ContinuesAt(Time target) const;
  /// The splitter has been repositioned. The packets taken from there on are kept for a Rewind, until
  /// `ForgetTaken`.
  void Restart();
  /// Goes back to where the last Restart left the track, as if the splitter had just been repositioned there again:
  /// the packets taken since are taken again, in their order, before those that the splitter gives next. False where
  /// they are no longer kept; the track is then as it was.
  bool Rewind();
  /// The first frame after the Restart has its sound: what was taken for it is not to be taken again.
  void ForgetTaken();

  /// Decodes until the buffer reaches beyond the frame's stop. kErrEndOfStream when the track ends first, and
  /// kErrUnsupportedAudio when it keeps failing to decode; else the splitter's failures.
  HRESULT DecodeRange(const AudioRequest& request, CEvent& abort);

  /// Whether a block after a reposition can be placed only once the stream's start has been decoded, as `LearnStart`
  /// does, once it has gone through.
  bool NeedsStart() const {
    return (placement_.grid && placement_.grid->awaitsStart) || (placement_.shift && !placement_.shift->Learnt());
  }
  /// Decodes the first blocks of the stream, to which the splitter has just been repositioned, to find where the grid
  /// of blocks starts. Restart afterwards. The packets stay in the splitter's queue: a frame at the start, as the
  /// open's, decodes them again from there, without the splitter reading the start a second time.
  HRESULT LearnStart(CEvent& abort);

  /// Those of the buffer or, before anything is decoded, of the stream.
  int32_t Channels() const;

  /// Whether the sound decoded since the last reposition began too late for a frame that starts at `frameStart`: later
  /// than it, or, for a codec whose blocks overlap, too late to have settled by then. A seek that lands on a key frame
  /// may leave out the sound before it, which the container files earlier or skips on purpose.
  /// A seek that lands beyond the last block's start, as one to a key frame filed after that block, finds no sound at
  /// all: that lacks it too, unless the sound is known to end before the frame.
  bool LacksLeadIn(Time frameStart) const;
  /// How long before a frame's start the sound decoded for it must begin: the decoder's lead-in and the block's margin.
  Time LeadInBefore() const { return leadIn_ + MarginTime(); }
  /// How long before a frame's start the sound read after a reposition is to begin: the lead-in, and the blocks that
  /// settle the decoder on where that is not exact.
  Time WantedBefore() const { return LeadInBefore() + warmUp_; }
  /// The stamp of the first packet after a reposition, which it waits for, on the source's clock; nothing where that
  /// packet is the stream's first, before which there is nothing, nor where there is none.
  std::optional<Time> FirstStampAfterRestart(CEvent& abort) const;
  /// The longest block decoded so far: the block that holds a frame's first sample may start that long before it.
  Time LongestBlock() const;
  /// The last step back for a frame that starts at `frameStart`, a seek from `back` before it, found no sound before
  /// the end. Where that is as far back as the longest block decoded, no block that starts after the seek's landing
  /// exists, nor sound beyond a block's length after it: frames from there on need not step back for it again.
  void FoundNoSoundFor(Time frameStart, Time back);

 private:
  /// The next packet of the stream: one to be taken again after a Rewind, else the splitter's.
  HRESULT TakePacket(CEvent& abort, ComPtr<MPacket>& packet);
  HRESULT DecodePacket(ComPtr<MPacket> packet, const AudioRequest& request);
  HRESULT Decode(ComPtr<MPacket> packet, const AudioRequest& request);
  /// Whether `packet` is passed over undecoded on the way to the frame's sound.
  bool PassesOver(const ComPtr<MPacket>& packet, const AudioRequest& request);
  /// Whether `packet` starts where `before` ends, but for a muxer's rounding.
  static bool Follows(const MPacket& packet, const MPacket& before);
  static Time DurationOf(const MPacket& packet);
  /// At the end of the stream, once, stores the blocks that the decoder held back; whether there were any.
  bool TakeHeldBack(const AudioRequest& request);
  /// The packet, or a copy of it with the stamp that the piece of a frame cut by the reposition took from it.
  ComPtr<MPacket> Restamped(ComPtr<MPacket> packet);
  void Store(MFrameFFM& decoded, const AudioRequest& request);
  /// Where the buffer starts when `stamp` is the first to go into it. A sample lies at its stamp by every route, as
  /// decoding from the start puts it: the decoder has already taken off the delay that the file states, and a delay
  /// that it does not state stays, at the start as after a seek.
  Time FirstStart(Time stamp, const AudioRequest& request, double blockDuration);
  /// Closes the gap or overlap between the buffer and the block at `stamp`.
  void Resynchronise(Time stamp, Time duration);
  /// Whether the sound held for the request may yet be overlapped by a run of blocks not decoded so far.
  bool AwaitsOverlap(const AudioRequest& request) const;
  /// Puts the block at `stamp` where its stamp puts it, where that is more than a jitter from where the sound held
  /// ends.
  void Rejoin(Time stamp);
  void Empty();
  /// How long the margin of a block lasts, which is read on either side of it.
  Time MarginTime() const;

  int32_t streamChannels_ = 0;
  CutFrameStamps cutFrame_;
  Time leadIn_ = 0;                   ///< How much sound the decoder needs before the first it gives.
  Time warmUp_ = 0;                   ///< How much more it is given after a reposition.
  Time streamStart_ = kNoTime;        ///< The stream's first stamp, without the user value.
  std::optional<Time> firstDecoded_;  ///< The stamp of the first block since the last reposition.
  Time lastDecoded_ = kNoTime;        ///< The stamp of the last block since then, as the decoder gave it.
  SoundPlacement placement_;
  /// The stamp of the Matroska packet that the buffer may start with after a reposition, and where its sound lies.
  std::optional<std::pair<Time, Time>> matroskaStart_;
  /// The packet whose count was broken off, which the next request takes up again.
  ComPtr<MPacket> uncounted_;
  /// The packets taken since the last Restart, while they are kept for a Rewind, and their bytes.
  std::vector<ComPtr<MPacket>> taken_;
  size_t takenBytes_ = 0;
  bool keepsTaken_ = false;
  /// Those that a Rewind gave back, to be taken first.
  std::deque<ComPtr<MPacket>> retaken_;
  bool placedExactly_ = false;  ///< The buffer's first block was placed by those counts, to the sample.
  int sampleRate_ = 0;
  bool fresh_ = true;      ///< Nothing has been decoded or passed over since the last reposition.
  bool decoding_ = false;  ///< A packet has gone to the decoder since the last reposition.
  /// The last of the packets passed over since then, a lead-in long, and how long they last together.
  std::deque<ComPtr<MPacket>> passedOver_;
  Time passedOverTime_ = 0;
  bool drained_ = false;        ///< The decoder has given out what it held back at the end of the stream.
  Time longestBlock_ = 0;       ///< Of every block decoded, whatever the position.
  Time soundEnd_ = kNoTime;     ///< Where the last block ends, once a decode has reached the end of the stream.
  Time noSoundFrom_ = kNoTime;  ///< From where no sound was found, as `FoundNoSoundFor` tells.
  int failures_ = 0;
  Time relabel_ = 0;  ///< Added to stamps that are too far off to be believed.
};

}  // namespace drevo
