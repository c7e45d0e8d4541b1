#include "reader/tracks/reader.h"

#include <algorithm>

#include "core/time/seconds.h"
#include "media/format/frame_duration.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "platform/text/number.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"
#include "reader/sources/web/video_page.h"
#include "reader/tracks/track_opener.h"

namespace drevo {
namespace {

constexpr Time kRefreshInterval = 10 * kMillisecond;
constexpr Time kLiveLength = 3600 * kSecond;

/// Opens the media that a watch page shows, else `name` itself within `deadline`.
HRESULT OpenContext(std::u16string_view name, const XMLNodePtr& options, OpenAbort& abort, const Deadline& deadline,
                    ComPtr<MContextBase>& context) {
  return OpenThroughWatchPage(name, Get(options, u"youtube_attempts", 8), abort.Flag(), [&](std::u16string_view media) {
    return media == name ? CreateContext(media, options, abort, deadline, context)
                         : CreateContext(media, options, abort, context);
  });
}

/// What the open finds once its source is open.
struct OpenedTracks {
  ComPtr<TrackSet> tracks;
  bool growing = false;
};

/// Opens the context of `path`, unless it is given, and the tracks that it and the files beside it make.
HRESULT OpenWithTracks(std::u16string_view path, ComPtr<MContextBase> context, const XMLNodePtr& options,
                       OpenAbort& abort, const Deadline& deadline, OpenedTracks& opened) {
  if (!context) {
    if (const HRESULT found = OpenContext(path, options, abort, deadline, context); Failed(found)) return found;
  }
  const auto tracks = MakeCounted<TrackSet>();
  HRESULT found = OpenTracks(context, options, *tracks, abort);
  if (Succeeded(found)) found = OpenExternalAudio(options, abort, *tracks);
  if (Failed(found)) return found;
  opened.growing = IsGrowingFile(path);
  opened.tracks = tracks;
  return S_OK;
}

}  // namespace

HRESULT MReader::Open(std::u16string_view name, const Deadline& deadline) {
  Close();
  RemoveNode(options_, u"info");
  // A URL's context opens on this thread, as FFmpeg keeps a URL's limit itself.
  ComPtr<MContextBase> context;
  if (!ReadsLocalFile(name)) {
    const HRESULT result = OpenContext(name, options_, openAbort_, deadline, context);
    if (Failed(result)) return openAbort_.Flag().IsSet() ? E_ABORT : result;
  }

  // The captions files beside the source, its external sound and the look at whether it is still being written read
  // other files, or this one again, which a mount that has stopped answering holds as it holds the open; and so does
  // the open of a local file's context, which is one step with them, so that the open hands over to the pool once.
  const auto opened = std::make_shared<OpenedTracks>();
  HRESULT result = openAbort_.Run(
      name, deadline,
      [opened, context = std::move(context), options = options_, path = std::u16string(name),
       deadline](OpenAbort& abort) { return OpenWithTracks(path, context, options, abort, deadline, *opened); });
  if (Failed(result)) return openAbort_.Flag().IsSet() ? E_ABORT : result;
  const ComPtr<TrackSet> tracks = opened->tracks;
  if (!Get(options_, u"info_only", false) && Failed(result = tracks->splitters.front()->StartAndPrefill())) {
    return result;
  }

  wasGrowing_ = opened->growing;
  if (wasGrowing_)
    growth_.Assign(MakeCounted<GrowthMonitor>(std::u16string(name), tracks->splitters.front(), options_));
  assembler_.emplace(tracks, options_);
  tracks_.Assign(tracks);
  const std::scoped_lock lock(nameMutex_);
  name_ = name;
  return S_OK;
}

void MReader::Close() {
  assembler_.reset();
  if (const ComPtr<GrowthMonitor> growth = growth_.Detach()) growth->Stop();
  // Another thread may hold the tracks for a moment longer, but nothing is read or published after this.
  if (const ComPtr<TrackSet> tracks = tracks_.Detach()) {
    for (const ComPtr<MActiveSplitter>& splitter : tracks->splitters) splitter->StopThread();
  }
}

HRESULT MReader::AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame,
                               std::optional<Time> earliest) {
  return assembler_ ? assembler_->AssembleFrame(position, abort, frame, earliest) : kErrNothingOpen;
}

void MReader::AssembleUntil(std::optional<Time> last) {
  if (assembler_) assembler_->AssembleUntil(last);
}

double MReader::GroupLength() const { return assembler_ ? assembler_->GroupLength() : 0; }

bool MReader::ReadsOn() const { return !assembler_ || assembler_->ReadsOn(); }

bool MReader::EndingRunCostsPlay() const { return !assembler_ || assembler_->EndingRunCostsPlay(); }

bool MReader::MayHaveGrown() {
  const ComPtr<GrowthMonitor> growth = growth_.Get();
  if (!growth) return false;
  growth->RequestUpdate();
  return std::exchange(wasGrowing_, growth->IsGrowing());
}

std::u16string MReader::GetFileName() const {
  const std::scoped_lock lock(nameMutex_);
  return name_;
}

bool MReader::IsLive() const {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  return tracks && tracks->splitters.front()->IsLive();
}

bool MReader::HasBrokenOff() const {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  return tracks &&
         std::ranges::any_of(tracks->splitters, [](const auto& splitter) { return splitter->HasBrokenOff(); });
}

FrameGrid MReader::Grid() const {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  return tracks ? tracks->Grid(options_) : FrameGrid{kSecond / kDefaultFrameRate};
}

Time MReader::GetLength() {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  if (!tracks) return 0;
  if (Get(options_, u"play_while_rec.update_len", false)) {
    if (MonotonicNow() - lastRefresh_ > kRefreshInterval) Refresh(tracks->splitters.front());
    if (const ComPtr<GrowthMonitor> growth = growth_.Get()) growth->RequestUpdate();
  }
  const Time length = tracks->StatedLength();
  return length < 0 && Get(options_, u"info::network", false) ? kLiveLength : length;
}

void MReader::Refresh(ComPtr<MActiveSplitter> splitter) {
  if (refreshing_->exchange(true)) return;
  lastRefresh_ = MonotonicNow();
  const HRESULT queued = QueueWork([splitter = std::move(splitter), refreshing = refreshing_] {
    splitter->GetFormatContext(/*refresh=*/true);
    *refreshing = false;
  });
  if (Failed(queued)) *refreshing_ = false;
}

void MReader::SetOption(std::u16string_view name, std::u16string_view value) {
  constexpr std::u16string_view kPrefix = u"time_offset.audio";
  const ComPtr<TrackSet> tracks = tracks_.Get();
  if (!tracks || value.empty() || !StartsWithNoCase(name, kPrefix)) return;
  name.remove_prefix(kPrefix.size());
  if (name.starts_with('.')) name.remove_prefix(1);

  // The number is a tag, as it is to the open, so that mono streams that make one track move together. Where no track
  // has that tag, it counts the tracks in use.
  const int32_t number = ScanInt32(name).value;
  const auto isTagged = [number](const AudioTrack& track) { return track.holder->GetTag() == number; };
  const bool byTag = std::ranges::any_of(tracks->audio, isTagged);
  const Time offset = RoundToTime(std::trunc(ScanDouble(value).value * kSecond));
  for (int32_t place = 0; const AudioTrack& track : tracks->audio) {
    if (byTag ? isTagged(track) : place == number) track.holder->SetTimeOffset(offset);
    ++place;
  }
}

}  // namespace drevo
