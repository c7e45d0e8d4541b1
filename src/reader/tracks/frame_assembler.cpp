#include "reader/tracks/frame_assembler.h"

#include <algorithm>

#include "core/platform_service.h"
#include "core/time/timecode.h"
#include "media/format/frame_record.h"
#include "platform/com/errors.h"
#include "platform/text/format.h"
#include "reader/tracks/sound_reach.h"
#include "reader/tracks/step_back.h"

namespace drevo {
namespace {

/// The first step back from a position whose first picture came too late.
constexpr Time kFirstStepBack = kSecond;
/// Audio codecs overlap their blocks, so the first few after a seek come out wrong.
constexpr Time kAudioPreroll = 100 * kMillisecond;
/// A seek that leaves out the sound just before a key frame is made again from further back, in steps that double, up
/// to this or the longest block of sound, which a container may file well before the key frames that it spans.
constexpr Time kFirstLeadInStep = 100 * kMillisecond;
constexpr Time kLastLeadInStep = 400 * kMillisecond;
/// How far a container's seek may round a time forwards, to the unit that it counts from a little before its start.
constexpr Time kSeekRounding = kSoundReachRounding;

/// The first of `tracks` that reads from `splitter`, or null.
template <class Tracks>
auto* FirstOf(Tracks& tracks, const MActiveSplitter& splitter) {
  const auto found = std::ranges::find(tracks, &splitter, [](const auto& track) { return track.splitter.Get(); });
  return found == tracks.end() ? nullptr : &*found;
}

}  // namespace

HRESULT FrameAssembler::AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame,
                                      std::optional<Time> earliest) {
  if (!position && !next_) return E_INVALIDARG;
  // Memory that ran out may have left a track half way through its pictures, or a splitter through its reads: the
  // frame after it is reached by a seek, however the tracks stand.
  if (lostPlace_) position = position.value_or(*next_);
  HRESULT result = Guarded([&] { return Assemble(position, earliest, abort, frame); });
  if (result == E_OUTOFMEMORY) lostPlace_ = true;
  if (result == kErrEndOfStream && position > 0 && tracks_->video.empty()) {
    result = AssembleLastBlock(*position, abort, frame);
  }
  if (Failed(result)) frame.Reset();
  return result;
}

void FrameAssembler::AssembleUntil(std::optional<Time> last) {
  for (VideoTrack& track : tracks_->video) track.DecodeUntil(last);
}

double FrameAssembler::GroupLength() const { return tracks_->video.empty() ? 0 : tracks_->video.front().GroupLength(); }

bool FrameAssembler::ReadsOn() const { return std::ranges::none_of(tracks_->video, &VideoTrack::HasEndedRun); }

bool FrameAssembler::EndingRunCostsPlay() const {
  return std::ranges::any_of(tracks_->video, &VideoTrack::SpendsAtRunEnd);
}

HRESULT FrameAssembler::Assemble(std::optional<Time> target, std::optional<Time> earliest, CEvent& abort,
                                 ComPtr<IPlatformFrame>& frame) {
  TrackSet& tracks = *tracks_;
  if (tracks.video.empty() && tracks.audio.empty()) return kErrCannotRender;
  // Sound alone would pass for the whole file.
  if (tracks.video.empty() && tracks.hasUnreadablePicture) return kErrUnsupportedVideo;

  const bool hasPicture = !tracks.video.empty();
  // Frames before the target come from the pictures that its decoding gives, in a source that holds them all. Pictures
  // that stand alone are passed over undecoded on the way to it.
  const bool standAlone = std::ranges::all_of(tracks.video, &VideoTrack::PicturesStandAlone);
  bool reachesBack = target && earliest && hasPicture && !standAlone && tracks.splitters.size() == 1;
  const Time reach = reachesBack ? std::min(*earliest, *target) : 0;
  FrameTimeRecord record;
  std::optional<Time> position = target;
  // Until the sound decoded beside the pictures turns out to have been decoded for another frame than theirs.
  bool soundBeside = true;
  bool seekAgain = false;
  for (Time back = 0;;) {
    std::vector<const MActiveSplitter*> sought;
    std::optional<AudioAssembler::Aside> sound;
    // Where the landing has decoded the pictures of the position already, and they stand alone, there is little or
    // nothing to decode beside the sound: the job on the pool would only add its start to the frame's time. And the
    // frame is then known from those pictures, where one that shows through a hole between the stamps starts well
    // before the frame of the grid, so that sound started from the grid would be another frame's.
    const auto startSound = [&] {
      const bool held = position && std::ranges::all_of(tracks.video, [&](const VideoTrack& track) {
                          return track.PicturesStandAlone() && track.HoldsPictureBy(*position);
                        });
      const std::optional<AudioRequest> expected =
          soundBeside && !held && !sound ? ExpectedSound(position, sought) : std::nullopt;
      if (expected) sound.emplace(tracks.audio, *expected);
    };
    // A long group decodes for most of a random frame's time, and its sound may be filed well behind its pictures:
    // that sound is decoded beside the landing, from the moment the seek is made, not after it. Where the landing gives
    // another frame, the tracks take their sound again for that one. Sound that another splitter reads is not sought
    // yet, and a landing that reaches back gives a frame that is not known before it.
    const bool besideLanding = soundBeside && hasPicture && !standAlone && !reachesBack && tracks.splitters.size() == 1;
    const auto moveTo = [&](Time at, Time from, bool afresh = false) {
      for (const ComPtr<MActiveSplitter>& splitter : tracks.splitters) {
        bool moved = afresh;
        std::optional<AudioAssembler::Aside>* const beside = besideLanding ? &sound : nullptr;
        if (const HRESULT result = MoveTo(*splitter, at, from, abort, back, moved, beside); Failed(result))
          return result;
        if (moved && !std::ranges::count(sought, splitter.Get())) sought.push_back(splitter.Get());
      }
      return S_OK;
    };

    const bool anew = std::exchange(lostPlace_, false) || std::exchange(seekAgain, false);
    HRESULT result = position ? moveTo(*position, reachesBack ? reach : *position, anew) : S_OK;
    // The frame is then the one that the decoding reached first; a further seek for its sound keeps it.
    if (Succeeded(result) && reachesBack && !sought.empty()) position = LandingFor(*position, reach);
    reachesBack = false;
    if (Succeeded(result)) {
      startSound();
      result = hasPicture ? AssemblePictures(position, abort, frame)
                          : MakeAudioOnlyFrame(position ? *position : *next_, frame);
    }
    // Decoders that ended their run lack the references of what follows: they start again from a key frame, and the
    // frame comes from there as if it had been asked for by its position, for play that goes on.
    if (result == kErrRunOver) {
      sound.reset();
      AssembleUntil(std::nullopt);
      position = position.value_or(*next_);
      if (Succeeded(result = moveTo(*position, *position, true))) {
        startSound();
        result = AssemblePictures(position, abort, frame);
      }
    }
    if (Failed(result)) return result;

    frame->GetTime(&record);
    if (target) MarkDiscontinuity(record);
    if (tracks.splitters.front()->IsLive()) {
      record.flags |= kFrameLive;
    } else if (hasPicture && (record.flags & kFrameLast)) {
      // Containers often state a length that their pictures do not fill, or overrun.
      tracks.pictureEnd = record.stop;
    }
    if (!tracks.audio.empty()) {
      // Beyond the end, the last picture stands where it starts, and so does its sound.
      const std::optional<Time> at = position && *position >= record.stop ? std::optional(record.start) : position;
      const AudioRequest request{record, at, hasPicture ? tracks.video.front().Correction() : 0};
      // Sound decoded for a later frame than the pictures gave may have passed over some of this one's, as where the
      // picture shows through a hole between the stamps from well before the grid's frame: the tracks take again what
      // they took since the seek, and decode it for this frame. Only where they no longer hold it is the frame sought
      // again, and its pictures decoded again with it.
      if (sound && !AudioAssembler::DecodesOnTo(sound->Expected(), request)) {
        sound.reset();
        if (!std::ranges::all_of(tracks.audio, &AudioTrack::Rewind)) {
          soundBeside = false;
          seekAgain = true;
          continue;
        }
      }
      result = audio_.Assemble(tracks.audio, request, hasPicture, abort, *frame, record, sound ? &*sound : nullptr);
      for (AudioTrack& track : tracks.audio) track.ForgetTaken();
      if (Failed(result)) return result;
    }
    Time lastStep = kLastLeadInStep;
    for (const AudioTrack& track : tracks.audio) lastStep = std::max(lastStep, track.LongestBlock());
    const bool lacking = std::ranges::any_of(
        sought, [&](const MActiveSplitter* splitter) { return LacksLeadIn(*splitter, *position, back, record); });
    if (lacking && back >= lastStep) {
      for (AudioTrack& track : tracks.audio) {
        if (std::ranges::count(sought, track.splitter.Get())) track.FoundNoSoundFor(record.start, back);
      }
    }
    if (!lacking || back >= lastStep) break;
    back = StepBackAfter(back, kFirstLeadInStep);
  }

  frame->SetTime(&record);
  if (!hasPicture) captions_.Assemble(tracks, {&frame, 1}, abort);
  frame->SetNamedData(u"ORGT", sizeof record, &record);
  next_ = record.stop;
  return S_OK;
}

HRESULT FrameAssembler::AssembleLastBlock(Time beyondEnd, CEvent& abort, ComPtr<IPlatformFrame>& frame) {
  const FrameGrid grid = tracks_->Grid(options_);
  if (const Time length = tracks_->StatedLength(); length > 0) beyondEnd = std::min(beyondEnd, length);

  HRESULT result = kErrEndOfStream;
  for (Time back = kFirstStepBack, from = beyondEnd; result == kErrEndOfStream && from > 0;
       back = StepBackAfter(back, kFirstStepBack)) {
    from = grid.Snap(std::max<Time>(beyondEnd - back, 0));
    result = Assemble(from, std::nullopt, abort, frame);
  }
  while (Succeeded(result)) {
    ComPtr<IPlatformFrame> following;
    result = Assemble(std::nullopt, std::nullopt, abort, following);
    if (result == kErrEndOfStream) return S_OK;
    frame = std::move(following);
  }
  return result;
}

HRESULT FrameAssembler::MoveTo(MActiveSplitter& splitter, Time target, Time earliest, CEvent& abort, Time back,
                               bool& moved, std::optional<AudioAssembler::Aside>* sound) {
  // A frame asked for alone, not as the end of a run from where the seek lands, may be reached by decoding on.
  moved = moved || back > 0 || !ContinuesAt(splitter, target, earliest >= target);
  if (!moved) return S_OK;
  // Where the pictures land at the start themselves, as the open's do, they land before the sound learns where its
  // blocks start there: the key picture then decodes while the start is read, and the sound's first blocks are in the
  // queue by the time it looks at them. (The sound of the frame itself waits for the landing, which gives the time
  // line its origin.)
  const Time position = SeekPosition(splitter, target);
  const bool landsAtStart = position - back <= 0 && FirstOf(tracks_->video, splitter);
  if (!landsAtStart) {
    if (const HRESULT result = LearnSoundStarts(splitter, abort, true); result == E_ABORT) return result;
  }

  // Not every container knows when its key frames show, so the first picture decides whether the seek went far enough.
  // Pictures that stand alone are reached from the one before the picture at the target, beside which the sound before
  // that picture may be filed; where the picture starts before the target's frame, as one before a hole between the
  // stamps does, the first landing meets it first, and the seek reaches back from its start instead, once, before
  // anything is decoded.
  const VideoTrack* video = FirstOf(tracks_->video, splitter);
  const Time reach = video ? std::max<Time>(video->SourceTime(target) - position, 0) : 0;
  bool landsBefore = reach > 0 && FirstOf(tracks_->audio, splitter);
  // With long groups the seek lands on a key picture, and the sound filed before it, which a frame just after it needs,
  // may not come with it. The first packets tell so before anything is decoded: the seek then reaches back for that
  // sound, and the pictures before the same key picture are passed over, where a second seek after the frame's
  // decoding would decode its pictures again.
  bool mayReachForSound = back == 0 && video && !video->PicturesStandAlone() && !landsAtStart &&
                          FirstOf(tracks_->audio, splitter) && !splitter.IsLive();
  // Of each video track, the key picture that the next landing starts from.
  std::vector<std::optional<Time>> keys;
  std::optional<Time> fromItsPicture;
  std::optional<Time> forSound;
  for (;;) {
    const Time from = std::max<Time>(forSound.value_or(fromItsPicture.value_or(position)) - back, 0);
    splitter.Reposition(from, true);
    if (&splitter == tracks_->splitters.front().Get()) captions_.Restart(*tracks_);
    for (AudioTrack& track : tracks_->audio) {
      if (track.splitter.Get() == &splitter) track.Restart();
    }
    if (!video) return S_OK;

    const bool checksLanding = std::exchange(landsBefore, false) && from > 0;
    for (VideoTrack& track : tracks_->video) track.Restart(target, earliest, checksLanding);
    const std::vector<std::optional<Time>> passTo = std::exchange(keys, {});
    for (size_t i = 0; i < passTo.size(); ++i) {
      if (const HRESULT result = passTo[i] ? tracks_->video[i].PassOverTo(*passTo[i], abort) : S_OK; Failed(result))
        return result;
    }
    if (std::exchange(mayReachForSound, false)) {
      if ((forSound = ReachForSound(splitter, target, earliest, abort, keys))) continue;
      keys.clear();
    }
    // The sound tracks are restarted, and left alone from here on unless the landing sends the seek further back.
    // Where the pictures land at the start, the sound learns where its blocks start after them.
    if (sound && !*sound && !landsAtStart) {
      const MActiveSplitter* const sought = &splitter;
      if (const std::optional<AudioRequest> expected = ExpectedSound(target, {&sought, 1})) {
        sound->emplace(tracks_->audio, *expected);
      }
    }
    bool inTime = true;
    for (VideoTrack& track : tracks_->video) {
      const HRESULT landed = track.Land(target, abort);
      if (Failed(landed)) return landed;
      if (const std::optional<Time> start = track.LandedOnItsPicture())
        fromItsPicture = track.SourceTime(*start) - reach;
      inTime = inTime && landed == S_OK;
    }
    if (landsAtStart) return LearnSoundStarts(splitter, abort, false);
    const bool again = checksLanding && fromItsPicture;
    if (!again && (inTime || from == 0 || splitter.IsLive())) return S_OK;
    // The seek is made again, and restarts the sound's tracks.
    if (sound) sound->reset();
    if (!again) back = StepBackAfter(back, kFirstStepBack);
  }
}

std::optional<Time> FrameAssembler::ReachForSound(const MActiveSplitter& splitter, Time target, Time earliest,
                                                  CEvent& abort, std::vector<std::optional<Time>>& keys) const {
  keys.assign(tracks_->video.size(), std::nullopt);
  const VideoTrack* lead = nullptr;
  Time keyStart = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const VideoTrack& track = tracks_->video[i];
    if (track.splitter.Get() != &splitter) continue;
    if (!(keys[i] = track.KeyFirst(abort))) return std::nullopt;
    if (!lead) {
      lead = &track;
      keyStart = *keys[i] + track.Correction();
    }
  }
  // On the line of the pictures' stamps, which the video's correction puts on the frames'. The frame that the landing
  // gives first is the target's, or the first that the key picture gives from `earliest` on.
  const Time correction = lead->Correction();
  const FrameGrid grid = tracks_->Grid(options_);
  std::vector<SoundAfterSeek> sounds;
  for (const AudioTrack& track : tracks_->audio) {
    if (track.splitter.Get() != &splitter) continue;
    sounds.push_back(
        {.start = track.FirstStampAfterRestart(abort), .wanted = track.WantedBefore() + track.holder->GetTimeOffset()});
  }
  const std::optional<Time> reach =
      SoundReach(keyStart - correction, target - correction,
                 grid.FrameIndexToTime(grid.TimeToFrameIndex(earliest)) - correction, sounds);
  return reach ? std::optional(lead->SourceTime(*reach + correction)) : std::nullopt;
}

HRESULT FrameAssembler::LearnSoundStarts(MActiveSplitter& splitter, CEvent& abort, bool reposition) {
  for (AudioTrack& track : tracks_->audio) {
    if (track.splitter.Get() != &splitter || !track.NeedsStart()) continue;
    if (reposition) splitter.Reposition(0, true);
    track.Restart();
    const HRESULT result = track.LearnStart(abort);
    if (result == E_ABORT) return result;
    // What the learning decoded is no part of the frame's sound.
    if (!reposition) track.Restart();
  }
  return S_OK;
}

std::optional<AudioRequest> FrameAssembler::ExpectedSound(std::optional<Time> position,
                                                          std::span<const MActiveSplitter* const> sought) const {
  const TrackSet& tracks = *tracks_;
  if (!position || sought.empty() || tracks.video.empty() || tracks.audio.empty()) return std::nullopt;

  // The frame of the grid that the position falls in, from half a frame earlier: a picture may start off the grid, as
  // the ticks of its stamps or a pulldown's fields put it, and the sound from there on is then decoded too. That costs
  // a block of sound at most, where a picture that starts earlier still has its group decoded again.
  const FrameGrid grid = tracks.Grid(options_);
  const int64_t index = grid.TimeToFrameIndex(*position);
  FrameTimeRecord frame;
  frame.start = std::max<Time>(grid.FrameIndexToTime(index) - grid.Frames(1) / 2, 0);
  frame.stop = grid.FrameIndexToTime(index + 1);
  // Beyond the end, the last picture gives the frame, wherever it starts.
  const Time length = tracks.StatedLength();
  if (length > 0 && frame.stop > length) return std::nullopt;
  return AudioRequest{frame, position, tracks.video.front().Correction()};
}

Time FrameAssembler::LandingFor(Time target, Time earliest) const {
  Time landing = earliest;
  for (const VideoTrack& track : tracks_->video) landing = std::max(landing, track.HeldStart().value_or(target));
  return std::min(landing, target);
}

bool FrameAssembler::LacksLeadIn(const MActiveSplitter& splitter, Time target, Time back,
                                 const FrameTimeRecord& record) const {
  if (splitter.IsLive() || SeekPosition(splitter, target) - back <= 0) return false;
  return std::ranges::any_of(tracks_->audio, [&](const AudioTrack& track) {
    return track.splitter.Get() == &splitter && track.LacksLeadIn(record.start);
  });
}

bool FrameAssembler::ContinuesAt(const MActiveSplitter& splitter, Time target, bool throughGroup) const {
  if (splitter.HasBrokenOff()) return false;
  if (const VideoTrack* video = FirstOf(tracks_->video, splitter)) return video->ContinuesAt(target, throughGroup);
  const AudioTrack* audio = FirstOf(tracks_->audio, splitter);
  return !audio || audio->ContinuesAt(target);
}

Time FrameAssembler::SeekPosition(const MActiveSplitter& splitter, Time target) const {
  const FrameGrid grid = tracks_->Grid(options_);
  if (target <= grid.Frames(1) / 2) return 0;

  Time position = grid.hasVideo ? tracks_->video.front().SourceTime(target) : target;
  Time delay = 0;
  Time leadIn = 0;
  for (const AudioTrack& track : tracks_->audio) {
    if (track.splitter.Get() != &splitter) continue;
    delay = std::max(delay, track.holder->GetTimeOffset());
    // A container places a time on the grid of its own units, which count from a little before their starts.
    leadIn = std::max(leadIn, track.LeadInBefore() + kSeekRounding);
  }
  if (!FirstOf(tracks_->video, splitter)) return position - delay - grid.Frames(1) - kAudioPreroll;

  // Beyond the end, a seek may find nothing at all.
  if (const Time length = tracks_->StatedLength(); length > 0)
    position = std::min(position, length - grid.Frames(1) / 2);
  // Where pictures stand alone, the seek reaches back for the sound that the frame needs before its start, which a
  // container may file beside the picture before: that picture is passed over undecoded, where a second seek for the
  // sound would decode the frame's own picture again. A key frame further back would cost a group's decoding instead.
  // A step of reverse play names its first frame by a time within it, so the reach goes back from the frame's start
  // on the grid, which is never after the target.
  const bool standAlone = std::ranges::all_of(tracks_->video, [&](const VideoTrack& track) {
    return track.splitter.Get() != &splitter || track.PicturesStandAlone();
  });
  const Time intoFrame = target - std::min(target, grid.FrameIndexToTime(grid.TimeToFrameIndex(target)));
  return position - delay - (standAlone ? leadIn + intoFrame : 0);
}

HRESULT FrameAssembler::AssemblePictures(std::optional<Time> target, CEvent& abort, ComPtr<IPlatformFrame>& frame) {
  std::vector<ComPtr<IPlatformFrame>> pictures;
  for (VideoTrack& track : tracks_->video) {
    if (const HRESULT result = track.DecodeFrameAt(target, abort, pictures.emplace_back()); Failed(result))
      return result;
  }
  captions_.Assemble(*tracks_, pictures, abort);

  frame = pictures.front();
  if (pictures.size() > 1) frame->SetNamedFrame(u"RIGHT", pictures[1].Get());
  for (size_t i = 1; i < pictures.size(); ++i)
    frame->SetNamedFrame(FormatWide("video_%zu", i + 1).c_str(), pictures[i].Get());
  return S_OK;
}

HRESULT FrameAssembler::MakeAudioOnlyFrame(Time start, ComPtr<IPlatformFrame>& frame) const {
  IPlatformService* const service = GetPlatformFactory();
  if (!service) return kErrNoPlatform;
  if (const HRESULT result = service->CreateFrame(0, frame.Put()); Failed(result)) return result;

  const FrameGrid grid = tracks_->Grid(options_);
  const int64_t index = grid.TimeToFrameIndex(start);
  FrameTimeRecord record;
  record.start = start;
  record.stop = start == grid.Frames(index) ? grid.Frames(index + 1) : start + grid.Frames(1);
  record.timecode = TimeToTimecode(start, grid.Frames(1));
  record.timecode.frameIndex = static_cast<int32_t>(index);
  return frame->SetTime(&record);
}

}  // namespace drevo
