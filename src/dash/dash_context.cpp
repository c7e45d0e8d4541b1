/*
 * Opens a DASH manifest and merges the packets of its chosen streams by time. `Open` downloads the
 * manifest unless it was handed one, `OpenStreams` fills `streams_`, and `PublishFormatContext`
 * describes them in the same order, so that an index means the same stream in both. `ReadPacket`
 * then asks the stream that is furthest behind. `lock_` is held throughout each of these
 * operations, so `SetAbort` and `Close` raise the abort and wake `waiter_` without it, or they
 * would wait for the very read that they are to end.
 */
#include "dash/dash_context.h"

#include <algorithm>

#include "core/text/paths.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "media/ffmpeg/time_base.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo {
namespace {

using dash::StreamKind;

constexpr HRESULT kErrDash = -1;

// The published context points to this, so it needs static storage.
const AVInputFormat kDashFormat = {.name = "mpeg-dash", .long_name = "MPEG DASH Stream", .flags = AVFMT_NOFILE};

/// Empty when that fails, and `download` tells why.
DashManifest DownloadManifest(std::u16string_view url, const XMLNodePtr& options, const AbortFlag& abort) {
  // libcurl would take a bare file name for a host.
  if (!IsUrl(url)) return {};
  // A limit of 0 or less means no deadline.
  const std::chrono::milliseconds limit(OpenUrlLimitMs(options));
  DashManifest manifest;
  manifest.download = HttpGetToBuffer({.url = ToUtf8(url),
                                       .followRedirects = true,
                                       .anyStatus = true,
                                       .anyScheme = true,
                                       .deadline = limit > 0ms ? Deadline(limit) : Deadline::Never(),
                                       .isAborted = [&abort] { return abort.IsSet(); }},
                                      manifest.text, &manifest.url);
  return manifest;
}

}  // namespace

bool IsDashSource(std::u16string_view name, const XMLNodePtr& options, const AbortFlag& abort, DashManifest& manifest) {
  // A name turned away here leaves `manifest` untouched. A bare file name ending in ".mpd" passes,
  // but its download comes back empty and is then not playable.
  if (!HasUrlScheme(name, u"http") && !HasFileExtension(name, u".mpd")) return false;
  manifest = DownloadManifest(name, options, abort);
  return dash::IsPlayableManifest(dash::LoadMpdDocument(manifest.text));
}

bool IsLivePresentation(std::u16string_view url, const XMLNodePtr& options, const AbortFlag& abort) {
  const XMLNodePtr mpd = dash::LoadMpdDocument(DownloadManifest(url, options, abort).text);
  return mpd && dash::Presentation{.mpd = mpd}.IsLive();
}

ComPtr<MContextDASH> MContextDASH::Create(DashManifest manifest) {
  return MakeCounted<MContextDASH>(std::move(manifest));
}

HRESULT MContextDASH::Open(std::u16string_view url, const XMLNodePtr& options) {
  if (url.empty()) return kErrDash;
  InitMediaLibrariesOnce();
  const std::scoped_lock lock(lock_);
  CloseStreams();
  options_.Assign(options);
  const dash::DashOptions chosen = dash::ReadDashOptions(options);

  // A text once held is used again, so reopening the same context does not download it anew.
  if (manifest_.text.empty()) manifest_ = DownloadManifest(url, options, *abort_);
  if (manifest_.download == E_OUTOFMEMORY) {
    // Cleared so that the next `Open` downloads afresh instead of meeting the same result again.
    manifest_ = {};
    return E_OUTOFMEMORY;
  }
  const XMLNodePtr mpd = dash::LoadMpdDocument(manifest_.text);
  // The address after redirections comes first, as relative segment addresses are resolved against
  // its directory.
  const std::string base = manifest_.url.empty() ? ToUtf8(url) : manifest_.url;
  presentation_ = {mpd, FindNthNode(mpd, u"Period", chosen.periodIndex), dash::GetUrlDirectory(base)};
  HRESULT opened = OpenStreams(chosen);
  // The description of the streams opened wants memory alone.
  if (Succeeded(opened) && !IsAborted() && !PublishFormatContext()) opened = E_OUTOFMEMORY;
  // An abort may come while the streams open and still leave `opened` a success, so it is tested
  // by itself.
  if (Failed(opened) || IsAborted()) {
    CloseStreams();
    return opened == E_OUTOFMEMORY ? E_OUTOFMEMORY : kErrDash;
  }
  live_ = presentation_.IsLive();
  SetUrl(url);
  return S_OK;
}

HRESULT MContextDASH::OpenStreams(const dash::DashOptions& options) {
  bool outOfMemory = false;
  const auto open = [&](StreamKind kind, size_t occurrence) {
    const auto representation = dash::SelectRepresentation(presentation_, kind, occurrence, options.quality);
    if (!representation) return;
    auto stream = std::make_unique<dash::DASHStream>(kind, *representation, waiter_);
    const int result = stream->Open(options.forceFfmpeg);
    // A stream that memory kept from opening is still the presentation's: without it, its pictures or its sound would
    // be missing with no word.
    outOfMemory = outOfMemory || result == AVERROR(ENOMEM);
    if (result >= 0) streams_.push_back(std::move(stream));
  };
  // The order of these calls fixes the stream indices: video 0 and audio 1, or audio 0 when no
  // video opened.
  open(StreamKind::kVideo, 0);
  open(StreamKind::kAudio, 0);
  // Tested before the text is opened, since text alone does not make a presentation.
  if (streams_.empty() && !outOfMemory) return kErrDash;
  if (options.textOccurrence) open(StreamKind::kText, *options.textOccurrence);
  return outOfMemory ? E_OUTOFMEMORY : S_OK;
}

bool MContextDASH::PublishFormatContext() {
  // Filled in on the side and assigned to `formatContext_` only when complete, so a failure
  // publishes nothing half made.
  const ComPtr<AVFormatContextFFM> holder = MakeHolder();
  if (holder->AllocContext() < 0) return false;
  AVFormatContext& context = *holder->Get();
  context.iformat = &kDashFormat;
  // FFmpeg frees the URL together with the context, so it has to come from FFmpeg's own allocator.
  context.url = av_strdup("1");
  if (!context.url) return false;

  const Time duration = presentation_.Duration();
  for (const auto& stream : streams_) {
    AVStream* copy = dash::AddStreamCopy(stream->Description(), *holder);
    if (!copy) return false;
    // Rounds towards zero: 1999999 units of 100 ns become 199 in a time base of 1/1000, never past
    // the real end.
    if (duration > 0) copy->duration = av_rescale_q_rnd(duration, kTimeBase100ns, copy->time_base, AV_ROUND_ZERO);
  }
  if (duration > 0) context.duration = duration / (kSecond / AV_TIME_BASE);
  formatContext_.Assign(holder);
  return true;
}

HRESULT MContextDASH::ReadPacket(ComPtr<MPacket>& packet, uint32_t) {
  packet = nullptr;
  const std::scoped_lock lock(lock_);
  if (streams_.empty()) return kErrDash;

  ComPtr<MPacket> read = MPacket::Create();
  // A stream at its end drops out while the others play on. This relies on `HasEnded` being true
  // once a stream has answered AVERROR_EOF; otherwise the loop would pick it again.
  while (const std::optional<size_t> index = StreamFurthestBehind()) {
    const int result = IsAborted() ? AVERROR_EXIT : streams_[*index]->ReadPacket(read->Av());
    if (result == AVERROR_EOF) continue;
    if (result < 0) return result == AVERROR_EXIT ? kErrTimeout : result;
    // Replaces whatever index the stream's own reader gave with the place in `streams_`.
    read->Av().stream_index = static_cast<int>(*index);
    read->SetStreamInfo(*GetFormatContext());
    packet = std::move(read);
    return S_OK;
  }
  return AVERROR_EOF;
}

std::optional<size_t> MContextDASH::StreamFurthestBehind() const {
  std::optional<size_t> found;
  for (size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i]->HasEnded()) continue;
    // The strict comparison gives ties to the lower index. With video at 2.00 s and audio at 1.96
    // s audio is read; at equal times video is.
    if (!found || streams_[i]->LastPacketTime() < streams_[*found]->LastPacketTime()) found = i;
  }
  return found;
}

HRESULT MContextDASH::Seek(Time time, uint32_t flags, bool) {
  const std::scoped_lock lock(lock_);
  if (streams_.empty() || presentation_.IsLive()) return kErrDash;
  for (const auto& stream : streams_) {
    if (const int result = stream->Seek(time, static_cast<int>(flags)); result < 0) return result;
  }
  return S_OK;
}

void MContextDASH::SetAbort(bool on) {
  // The flag goes up before the wake. The other way round, a woken reader could find no abort and
  // go back to sleep.
  MContextBase::SetAbort(on);
  waiter_.Wake();
}

void MContextDASH::Close() {
  // Raised before `lock_` is taken, because a read asleep in `waiter_` holds that lock until it
  // sees the abort or its limit passes.
  const AbortFlag::Scope aborting(*abort_);
  waiter_.Wake();
  const std::scoped_lock lock(lock_);
  CloseStreams();
}

// The caller holds `lock_`.
void MContextDASH::CloseStreams() {
  live_ = false;
  streams_.clear();
  formatContext_.Reset();
}

std::vector<dash::DemuxMode> MContextDASH::GetModes() const {
  const std::scoped_lock lock(lock_);
  std::vector<dash::DemuxMode> modes;
  for (const auto& stream : streams_) modes.push_back(stream->Mode());
  return modes;
}

}  // namespace drevo
