#include "reader/tracks/reader.h"

#include <chrono>

#include "core/text/paths.h"
#include "core/time/seconds.h"
#include "media/format/frame_duration.h"
#include "platform/os/file.h"
#include "platform/text/case.h"
#include "platform/text/number.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"
#include "reader/tracks/track_opener.h"

namespace drevo {
namespace {

constexpr std::u16string_view kPlayWhileRec = u"info::play_while_rec";
constexpr Time kRefreshInterval = 10 * kMillisecond;
constexpr Time kLiveLength = 3600 * kSecond;

/// Where the system cannot tell whether a file has a writer, one that changed in the last two seconds has.
bool IsGrowingFile(std::u16string_view path) {
  const std::optional<FileStatus> status = IsUrl(path) ? std::nullopt : GetFileStatus(path);
  if (!status || status->size == 0) return false;
  if (const Writing writing = IsBeingWritten(path); writing != Writing::kUnknown) return writing == Writing::kYes;
  return !status->isFolder && std::chrono::system_clock::now().time_since_epoch() - Ticks(status->modified) < 2s;
}

}  // namespace

HRESULT MReader::Open(std::u16string_view name) {
  Close();
  RemoveNode(options_, u"info");
  ComPtr<MContextBase> context;
  HRESULT result = CreateContext(name, options_, openAbort_, context);
  if (Failed(result)) return result;

  growing_ = IsGrowingFile(name);
  if (growing_) Set(options_, kPlayWhileRec, true);

  const auto tracks = MakeCounted<TrackSet>();
  if (Failed(result = OpenTracks(std::move(context), options_, *tracks))) return result;
  const bool infoOnly = Get(options_, u"info_only", false);
  if (!infoOnly && Failed(result = tracks->splitters.front()->StartAndPrefill())) return result;
  OpenExternalAudio(options_, openAbort_, *tracks);

  assembler_.emplace(tracks, options_);
  tracks_.Assign(tracks);
  const std::scoped_lock lock(nameMutex_);
  name_ = name;
  return S_OK;
}

void MReader::Close() {
  assembler_.reset();
  // Another thread may hold the tracks for a moment longer, but nothing is read or published after this.
  if (const ComPtr<TrackSet> tracks = tracks_.Detach()) {
    for (const ComPtr<MActiveSplitter>& splitter : tracks->splitters) splitter->StopThread();
  }
}

HRESULT MReader::AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame) {
  return assembler_ ? assembler_->AssembleFrame(position, abort, frame) : kErrNothingOpen;
}

bool MReader::MayHaveGrown() { return growing_ && std::exchange(growing_, Get(options_, kPlayWhileRec, false)); }

std::u16string MReader::GetFileName() const {
  const std::scoped_lock lock(nameMutex_);
  return name_;
}

bool MReader::IsLive() const {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  return tracks && tracks->splitters.front()->IsLive();
}

FrameGrid MReader::Grid() const {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  return tracks ? tracks->Grid(options_) : FrameGrid{kSecond / kDefaultFrameRate};
}

Time MReader::GetLength() {
  const ComPtr<TrackSet> tracks = tracks_.Get();
  if (!tracks) return 0;
  if (Get(options_, u"play_while_rec.update_len", false) && MonotonicNow() - lastRefresh_ > kRefreshInterval) {
    lastRefresh_ = MonotonicNow();
    tracks->splitters.front()->GetFormatContext(true);
  }
  const Time length = tracks->StatedLength();
  return length < 0 && Get(options_, u"info::network", false) ? kLiveLength : length;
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
