// Makes one output frame of what all tracks have for a position: pictures, audio and named items.
#pragma once

#include <optional>
#include <span>

#include "reader/tracks/audio_assembler.h"
#include "reader/tracks/caption_assembler.h"
#include "reader/tracks/track_set.h"

namespace drevo {

/// For one thread at a time.
class FrameAssembler {
 public:
  FrameAssembler(ComPtr<TrackSet> tracks, XMLNodePtr options)
      : tracks_(std::move(tracks)), options_(std::move(options)) {}

  /// The frame that shows at `position`, or the last one when that lies beyond the end; without a position, the frame
  /// after the one before. kErrEndOfStream when there is none. With `earliest`, the frame may be an earlier one, back
  /// to that time: the first that the decoding from the key frame before `position` gives.
  HRESULT AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame,
                        std::optional<Time> earliest = std::nullopt);
  /// The frames assembled in order from now on end with the one at `last`; without a time, play goes on.
  void AssembleUntil(std::optional<Time> last);
  /// Of the first video track's groups of pictures so far, in 100 ns; 0 without pictures.
  double GroupLength() const;
  /// Whether the frame after the one assembled last is reached by decoding on: not where a decoder ended its run with
  /// it (`AssembleUntil`), and lacks the references of what follows.
  bool ReadsOn() const;
  /// Whether a run that `AssembleUntil` ends would have the frame after its last reached from a position, and so
  /// decoded again from a key frame.
  bool EndingRunCostsPlay() const;

 private:
  HRESULT Assemble(std::optional<Time> target, std::optional<Time> earliest, CEvent& abort,
                   ComPtr<IPlatformFrame>& frame);
  /// For audio alone, whose true end is only found by reading up to it.
  HRESULT AssembleLastBlock(Time beyondEnd, CEvent& abort, ComPtr<IPlatformFrame>& frame);

  /// Brings the tracks of one splitter to `target`, or to a key frame before it; with `back`, sought from that much
  /// earlier, however the tracks stand, and so where `moved` is set on the way in. `moved` tells whether it was sought.
  /// The pictures that show from `earliest` on are decoded, all that are needed for frames from there; where that is
  /// the target alone, decoding on reaches a target within a group ahead.
  /// With `sound`, the sound that the frame is expected to ask for is decoded into it beside the pictures' landing,
  /// once the seek is made.
  HRESULT MoveTo(MActiveSplitter& splitter, Time target, Time earliest, CEvent& abort, Time back, bool& moved,
                 std::optional<AudioAssembler::Aside>* sound = nullptr);
  /// Where the tracks of `splitter`, just repositioned for `target` and landed on key pictures, are to be repositioned
  /// from instead, for the sound that the first frame from `earliest` on needs before those pictures; nothing where
  /// the landing brings that sound. `keys` gets, for each video track of the splitter, the key picture to go on from.
  std::optional<Time> ReachForSound(const MActiveSplitter& splitter, Time target, Time earliest, CEvent& abort,
                                    std::vector<std::optional<Time>>& keys) const;
  /// Has each sound track of `splitter` that has yet to learn where its grid of blocks starts learn it from the first
  /// blocks of its stream: `reposition` takes the splitter to the start first; without it, the splitter has just been
  /// repositioned there, and only its pictures have been taken since.
  HRESULT LearnSoundStarts(MActiveSplitter& splitter, CEvent& abort, bool reposition);
  /// The sound that the pictures of `position`, just sought by the splitters of `sought`, are expected to ask for, to
  /// be decoded beside them; nothing where it is not to be.
  std::optional<AudioRequest> ExpectedSound(std::optional<Time> position,
                                            std::span<const MActiveSplitter* const> sought) const;
  /// Where the video tracks, just brought to `target`, have their first pictures, but not before `earliest`.
  Time LandingFor(Time target, Time earliest) const;
  /// Whether the sound of a splitter just sought for `target` began too late for the frame, and a seek from `back`
  /// further back could find more of it.
  bool LacksLeadIn(const MActiveSplitter& splitter, Time target, Time back, const FrameTimeRecord& record) const;
  bool ContinuesAt(const MActiveSplitter& splitter, Time target, bool throughGroup) const;
  Time SeekPosition(const MActiveSplitter& splitter, Time target) const;

  HRESULT AssemblePictures(std::optional<Time> target, CEvent& abort, ComPtr<IPlatformFrame>& frame);
  HRESULT MakeAudioOnlyFrame(Time start, ComPtr<IPlatformFrame>& frame) const;

  const ComPtr<TrackSet> tracks_;
  const XMLNodePtr options_;
  AudioAssembler audio_;
  CaptionAssembler captions_;
  std::optional<Time> next_;  ///< The stop of the frame before.
  /// Memory ran out in the last assembly, and the tracks stand wherever it left them.
  bool lostPlace_ = false;
};

}  // namespace drevo
