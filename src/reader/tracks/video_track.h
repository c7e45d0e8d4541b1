// Reading a video track: from its packets to the picture at a position, or to the next one.
#pragma once

#include <optional>

#include "decoders/step_grid.h"
#include "reader/tracks/step_choice.h"
#include "reader/tracks/track.h"
#include "reader/tracks/video_decoder.h"
#include "reader/tracks/video_timeline.h"

namespace drevo {

/// A video track's decoder ended its run at the picture that `DecodeUntil` named, or left out pictures that no step of
/// play at a rate shows: the next picture is reached from a position.
inline constexpr HRESULT kErrRunOver = MakeResult(0x8004D0F1);

/// For one thread at a time. Every wait ends with E_ABORT on `abort`, and no picture is lost by that.
class VideoTrack : public Track<MVideoDecoder> {
 public:
  explicit VideoTrack(Track opened);

  /// Whether reading on is the way to `target`: it is the next picture, or lies ahead in a source without stamps; with
  /// `throughGroup`, also where decoding on reaches it sooner than a seek (`ReadsThrough`). Once play at a rate has
  /// had pictures left out, only its next steps are.
  bool ContinuesAt(Time target, bool throughGroup = false) const;
  /// In 100 ns, of the group about the picture that comes next, where the container's index tells; else of the groups
  /// seen so far, and the assumed length until two key pictures have been.
  double GroupLength() const;
  /// Where in the source's own time to look for `target`.
  Time SourceTime(Time target) const { return timeline_.HasStamps() ? target - timeline_.Origin() : 0; }
  Time Correction() const { return timeline_.Correction(); }
  /// How long before its start a picture counts, by the ticks of the stamps.
  Time StampSlack() const { return timeline_.StampSlack(); }
  /// The start of the picture in hand, which after a Land is the first that the decoding gave.
  std::optional<Time> HeldStart() const { return held_ ? std::optional(held_->place.start) : std::nullopt; }
  /// Whether the picture in hand starts by `target`. After a Land of pictures that stand alone, it is the one that
  /// shows there, though its own length may end before it, as that of a picture before a hole between the stamps
  /// does; or, where the next packet could not tell that it is over, the one before.
  bool HoldsPictureBy(Time target) const { return held_ && held_->place.start <= target + StampSlack(); }
  /// Whether every picture stands alone, so that a seek that lands before the one wanted costs no decoding.
  bool PicturesStandAlone() const;
  /// Whether its decoder gives out what it holds where the disk fails (`DrainsAtFailedRead`).
  bool DrainsAtFailedRead() const;
  /// What the source stamped on the picture that was delivered last, or would have.
  Time LastStamp() const { return lastStamp_; }
  /// Whether the decoder ended its run at the picture that `DecodeUntil` named: what follows is reached from a
  /// position.
  bool HasEndedRun() const;
  /// Whether a run that `DecodeUntil` ends would have what follows reached from a position.
  bool SpendsAtRunEnd() const;

  /// The splitter has been repositioned for `target`. Pictures that are over by `earliest`, at most `target`, may be
  /// left out. With `landsBefore`, pictures that stand alone are to be reached from one before the picture that shows
  /// at `target`, as the sound before that picture's start may be filed beside the one before it.
  void Restart(Time target, Time earliest, bool landsBefore = false);
  /// The stamp of the first packet after a Restart, which it waits for, where that is a key picture that has one.
  std::optional<Time> KeyFirst(CEvent& abort) const;
  /// After a Restart, passes over undecoded the packets before the key picture stamped `key`, or before a later one:
  /// the reposition reached further back than the pictures need, for the sound before them.
  HRESULT PassOverTo(Time key, CEvent& abort);
  /// Decodes the first picture after a Restart. S_FALSE when the reposition went too far: it starts after `target`, or
  /// there is none; or, before anything is decoded, where the Restart asked to land before the picture at `target`
  /// and the first picture is that one (`LandedOnItsPicture`).
  HRESULT Land(Time target, CEvent& abort);
  /// Where the picture that shows at the target starts, when Land found the reposition to begin with it.
  std::optional<Time> LandedOnItsPicture() const { return landedOnItsPicture_; }

  /// The first picture that is not over at `target`, else the last of the source; without a target, the next picture.
  /// The last one carries kFrameLast, and kErrEndOfStream follows it. Targets asked for in turn a steady step of more
  /// than a frame apart, as play at a rate asks, let the decoder leave out the pictures that no step shows: then
  /// kErrRunOver answers what is not one of the next steps.
  HRESULT DecodeFrameAt(std::optional<Time> target, CEvent& abort, ComPtr<IPlatformFrame>& frame);
  /// No picture after the one at `last`, and the one that follows it, will be asked for in order. A picture asked for
  /// beyond them may then fail with kErrRunOver, and needs a Restart.
  void DecodeUntil(std::optional<Time> last);

 private:
  struct Picture {
    ComPtr<MFrameFFM> decoded;
    Placement place;
  };

  /// Where the picture that comes next starts, if that is known.
  std::optional<Time> NextStart() const;
  /// In 100 ns, the length of the group that the decoding is in, as the container's index lists its key pictures; 0
  /// where it does not.
  Time IndexedGroup() const;
  /// Gives `picture` the stop of its display interval: the start of the picture that follows it, which may be one
  /// that the decoder left out.
  void EndBefore(Picture& picture, const Placement& next) const;
  /// Where the next picture will be placed, told without decoding it; nothing where only decoding tells.
  std::optional<Placement> ForeseeNext(CEvent& abort) const;
  /// Takes the first packet after a reposition to tell whether its picture, which stands alone, is the one that
  /// shows at the target; the packet is decoded next all the same.
  bool MeetsItsPictureFirst(CEvent& abort);
  /// Makes sure that a picture is held.
  HRESULT Hold(bool searching, CEvent& abort);
  HRESULT ReadPicture(bool searching, CEvent& abort, std::optional<Picture>& picture);
  HRESULT DecodePicture(CEvent& abort, ComPtr<MFrameFFM>& decoded);
  /// Whether the packet's picture, on the way to a later position, is over by then without being decoded: the decoder
  /// tells where its pictures start from their packets, and the next one starts by that position.
  bool IsOverUndecoded(const MPacket& packet, CEvent& abort) const;
  /// The decoder's `Foresee` of a packet that it takes.
  std::optional<PictureSpan> Foresee(const MPacket& packet) const;
  /// Whether a picture that stands alone says that it shows on past the position being decoded to. It is decoded
  /// without a wait for the packet behind it; should the next picture start earlier after all, that one is decoded
  /// too.
  bool ReachesPosition(const PictureSpan& span) const;
  /// On the way to a position, tells the decoder of the packet after `packet`, which is about to go in, unless
  /// `packet`'s picture reaches the position.
  void NoteFollowing(const MPacket& packet, CEvent& abort) const;
  HRESULT DecodePacket(ComPtr<MPacket> packet, ComPtr<MFrameFFM>& decoded);
  bool IsMoreComing(CEvent& abort) const;
  /// Notes a target asked for in turn, and tells the decoder of the steps of play at a rate.
  void NoteTarget(Time target);

  VideoTimeline timeline_;
  Time target_ = 0;  ///< Of the last Restart.
  /// The target in the decoder's own times, while the decoder may still leave out pictures that are over by then.
  std::optional<Time> skippingUntil_;
  std::optional<Picture> held_;  ///< Decoded, and not delivered yet.
  bool landsBefore_ = false;     ///< Of the last Restart, until Land.
  std::optional<Time> landedOnItsPicture_;
  /// Where the next picture starts, as the decoder foresaw it when the picture before was let go without it; until a
  /// picture is decoded.
  std::optional<Time> foreseenStart_;
  /// The position of the last picture that will be asked for in order, where `DecodeUntil` named one.
  std::optional<Time> lastAskedFor_;
  Time lastStamp_ = 0;
  bool atEnd_ = false;
  /// The decoder lost a packet for want of memory: what it gives next does not follow the pictures before.
  bool lostPlace_ = false;
  /// The longest run from one key picture to the next seen in order, 0 until two have been.
  Time keyInterval_ = 0;
  std::optional<Time> lastKeyStart_;  ///< Since the last Restart.
  /// Of the targets asked for in turn since the last Restart: the last, and how far it lay after the one before.
  std::optional<Time> lastTarget_;
  Time lastStep_ = 0;
  /// The steps of play at a rate that the decoder was told of, in its own times: the pictures that none of them shows
  /// may be missing.
  std::optional<StepGrid> steps_;

  StreamFormatPtr format_;  ///< The one that the decoder was last drained for.
  bool draining_ = false;
  /// The disk failed under the reads: the decoder of pictures that stand alone is drained of those of the packets read
  /// before, and then this is told in place of the end, until the next Restart.
  HRESULT failedRead_ = S_OK;
  /// The first packet of a new format, waiting for the old decoder to run empty; or a landing's first, which Land took
  /// to judge the landing by.
  ComPtr<MPacket> afterDrain_;
};

}  // namespace drevo
