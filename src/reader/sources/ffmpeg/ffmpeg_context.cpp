#include "reader/sources/ffmpeg/ffmpeg_context.h"

#include <algorithm>

#include "core/text/paths.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/duration_scan.h"
#include "reader/sources/ffmpeg/frame_rate_repair.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/open_plan.h"
#include "reader/sources/ffmpeg/positioner.h"

namespace drevo {
namespace {

/// How far before the target a failed seek by time is tried again, in steps that double from a second.
constexpr Time kLongestTimeRetreat = 8 * kSecond;

/// A file from a server that takes no byte ranges is read from its start, which a new connection reaches, to any
/// position. Other protocols that cannot seek by bytes may seek by time (RTMP), and a playlist by its segments.
bool ReadsOnwardsOnly(const AVFormatContext& context, std::u16string_view url) {
  if (!IsHttpSource(url) || ContainerOf(context).Is(Container::kHls)) return false;
  return context.pb && !(context.pb->seekable & AVIO_SEEKABLE_NORMAL);
}

}  // namespace

ComPtr<MContextFMM> MContextFMM::Create() { return MakeCounted<MContextFMM>(); }

MContextFMM::MContextFMM() = default;

MContextFMM::~MContextFMM() { Close(); }

uint32_t MContextFMM::GetKind() const { return kContextFFmpeg | (isLive_ ? kContextLive : 0); }

HRESULT MContextFMM::Open(std::u16string_view url, const XMLNodePtr& options) {
  InitMediaLibrariesOnce();
  const std::scoped_lock lock(lock_);
  DropInput();
  options_.Assign(options);

  OpenPlan plan = PlanOpen(url, options);
  const ComPtr<AVFormatContextFFM> holder = MakeHolder();
  const int result = OpenAndProbe(*holder, plan);
  if (result < 0) {
    const bool timedOut = result == kErrOpenTimedOut || (holder->TimedOut() && !holder->IsAborted());
    return timedOut ? kErrTimeout : result;
  }

  formatContext_.Assign(holder);
  input_ = std::make_unique<DemuxerInput>(formatContext_, *abort_, std::move(plan));
  reopensForStart_ = ReadsOnwardsOnly(input_->Context(), url);
  seeksFromStart_ = reopensForStart_ || (!IsUrl(url) && LacksMxfFooter(input_->Context(), url));
  SettleTiming(url, options);
  if (IsAborted()) {
    DropInput();  // What was cut short has left the input anywhere.
    return AVERROR_EXIT;
  }
  SetUrl(url);
  return result;
}

void MContextFMM::SettleTiming(std::u16string_view url, const XMLNodePtr& options) {
  AVFormatContext& context = input_->Context();
  const bool isUrl = IsUrl(url);
  if (HasVideo(context)) {
    if (IsSoughtByBytes(context)) input_->StartIndex(Get(options, u"auto_index", false));
    ResolveFrameRate(*input_, readAhead_);
  }

  // A bare stream's end tells nothing of its length: its pictures are counted.
  if (!isUrl && context.duration <= 0 && context.pb && context.pb->seekable) {
    MeasureBareStream(*input_, url, *abort_, Get(options, u"open_file.max_wait", 0));
  }
  const bool recalculate = Get(options, u"duration.recalc_on_open", false);
  const bool isEstimate = ContainerOf(context).Is(Container::kMp3) && !Get(options, u"mp3.fast_open", false);
  if (context.duration <= 0 || input_->Index() || recalculate || isEstimate) {
    if (isUrl) {
      // A file from a server that takes no ranges states its size, and has an end, which a live stream has not.
      const bool isFile = reopensForStart_ && input_->Holder().InputBytes() > 0;
      isLive_ = Get(options, kOptionLive, !isFile);
    } else if (context.pb && context.pb->seekable) {
      readAhead_.clear();
      ScanDuration(*input_, recalculate);
    }
  }
  if (!isUrl && MeasureEnds(*input_, url, seeksFromStart_, *abort_, Get(options, u"open_file.max_wait", 0))) {
    readAhead_.clear();
  }
  ExtendDurationFromStreams(input_->Context());
}

HRESULT MContextFMM::ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) {
  packet = nullptr;
  const std::scoped_lock lock(lock_);
  if (!input_) return kErrNoInput;

  if (positioner_) {
    const HRESULT result = positioner_->Run(readAhead_, timeoutMs);
    // After a failure the input stands anywhere, and the next read tries to position it again.
    if (Failed(result)) return result;
    positioner_.reset();
  }
  if (readAhead_.empty()) {
    // A live stream, which no seek moves, goes on from where it stands now in a fresh open.
    if (isLive_) {
      if (const HRESULT reopened = input_->ReopenWhereSpoilt(); Failed(reopened)) return reopened;
    }
    return input_->ReadPastErrors(packet, timeoutMs);
  }
  packet = std::move(readAhead_.front());
  readAhead_.pop_front();
  return S_OK;
}

HRESULT MContextFMM::Seek(Time time, uint32_t flags, bool exact) {
  const std::scoped_lock lock(lock_);
  if (!input_ || isLive_) return kErrNoInput;
  input_->CancelRead();
  positioner_.reset();
  readAhead_.clear();
  // Wherever the target lies, the one picture is what shows there.
  if (IsSinglePicture(input_->Context())) return input_->RewindPicture();
  const Time preroll = Get(GetOptions(), u"audio_only.preroll_msec", 0) * kMillisecond;
  return StartPositioning(std::clamp<Time>(av_sat_sub64(time, preroll), 0, kLongestSource), flags, exact);
}

HRESULT MContextFMM::StartPositioning(Time target, uint32_t flags, bool exact) {
  if (seeksFromStart_) return Start(std::make_unique<StartPositioner>(*input_, target, reopensForStart_));
  if (const std::optional<BareSeekPoint> point = input_->BareSeekPointBefore(target)) {
    return Start(std::make_unique<BareStreamPositioner>(*input_, target, point->position));
  }
  if (input_->Lead().type == MediaType::kVideo) {
    // What was read may have shown the key frame that the target needs, which spares the search by bytes.
    const MIndexGen* index = input_->Index();
    const MIndexGen* read = input_->KeyFramesRead();
    if (!index && read && read->KnowsEntry(target)) index = read;
    if (index) return Start(std::make_unique<IndexPositioner>(*input_, *index, target));
  }

  const AVFormatContext& context = input_->Context();
  const bool canSeekByBytes = CanSeekByBytes(context);
  const int timeFlags = static_cast<int>(flags) & ~AVSEEK_FLAG_BYTE;
  // An MP3 file is never sought by bytes: FFmpeg would count its stamps from 0 there, with no public way to tell it the
  // time, and index the packets under those false times. Its seek by time reads on from the index, which is quick.
  const bool prefersBytes = (flags & AVSEEK_FLAG_BYTE) || input_->IsRawVideoMode() || IsSoughtByBytes(context);
  if (!canSeekByBytes || !prefersBytes) {
    const bool timeExact = exact || ContainerOf(context).Is(Container::kHls);
    HRESULT result = Start(std::make_unique<TimePositioner>(*input_, target, timeFlags, timeExact));
    // FFmpeg's search by time can fail near the end of sound whose stamps a parser finds (FLAC, once its last frame
    // has been read), where an earlier guess still succeeds; by bytes it would land among packets without stamps.
    for (Time back = kSecond; Failed(result) && back <= kLongestTimeRetreat && target > 0 && !IsAborted() &&
                              input_->Lead().type != MediaType::kVideo;
         back *= 2) {
      const Time guess = std::max<Time>(target - back, 0);
      result = Start(std::make_unique<TimePositioner>(*input_, target, timeFlags, timeExact, guess));
      if (guess == 0) break;
    }
    if (Succeeded(result) || !canSeekByBytes || IsAborted()) return result;
  }
  return Start(PositionerByBytes(target));
}

std::unique_ptr<Positioner> MContextFMM::PositionerByBytes(Time target) const {
  if (CarriesTimes(input_->Context()) && input_->Lead().type == MediaType::kVideo)
    return std::make_unique<BytePositioner>(*input_, target);
  return std::make_unique<TimePositioner>(*input_, target, AVSEEK_FLAG_BYTE, /*exact=*/false);
}

HRESULT MContextFMM::Start(std::unique_ptr<Positioner> positioner) {
  const HRESULT result = positioner->Jump();
  // A seek that was interrupted is still owed.
  positioner_ = Succeeded(result) || result == kErrTimeout ? std::move(positioner) : nullptr;
  return result;
}

void MContextFMM::Close() {
  const AbortFlag::Scope aborting(*abort_);
  const std::scoped_lock lock(lock_);
  DropInput();
}

void MContextFMM::DropInput() {
  positioner_.reset();
  readAhead_.clear();
  input_.reset();
  formatContext_.Reset();
  SetUrl({});
  isLive_ = false;
}

}  // namespace drevo
