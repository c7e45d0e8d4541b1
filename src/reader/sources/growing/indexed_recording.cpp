#include "reader/sources/growing/indexed_recording.h"

#include <algorithm>

#include "media/ffmpeg/container.h"
#include "platform/sync/clock.h"
#include "reader/sources/ffmpeg/input_formats.h"

namespace drevo {
namespace {

constexpr int kWaitsForWriter = 32;
constexpr auto kWriterPause = 10ms;
constexpr int64_t kEntriesPerRefresh = 50;
constexpr int64_t kTailEntries = 256;
/// A seek keeps clear of the entries at the very end, whose packets may be only half written.
constexpr int64_t kUnsettledEntries = 4;

bool HasType(const AVStream* stream, AVMediaType type) { return stream && stream->codecpar->codec_type == type; }

}  // namespace

HRESULT IndexedRecording::Open(std::u16string_view dataPath) {
  dataPath_ = dataPath;
  HRESULT result = data_.Open(dataPath);
  if (Succeeded(result)) result = index_.Open(IndexPathOf(dataPath));
  if (Failed(result)) return result;

  // Only now, before other threads know the header, can its fields be written.
  AVFormatContext& context = *header_->Get();
  context.duration = 0;
  for (const std::optional<IndexEntry>& last : LastEntries()) {
    if (!last) continue;
    AVStream& stream = *header_->Stream(last->stream);
    stream.duration = last->pts;
    stream.nb_frames = int64_t{last->number} + 1;
    context.duration = std::max(context.duration, av_rescale_q(last->pts, stream.time_base, AV_TIME_BASE_Q));
  }
  return S_OK;
}

HRESULT IndexedRecording::ReadPacket(ComPtr<MPacket>& packet) {
  for (int waits = 0; !header_->IsAborted();) {
    // Asked before the look, so that what the writer added last is not missed.
    const bool wasComplete = complete_;
    const std::optional<IndexEntry> entry = index_.At(next_);
    if (entry && !IsWanted(*entry)) {
      ++next_;
    } else if (entry && (wasComplete || IsWritten(*entry))) {
      if (++next_ % kEntriesPerRefresh == 0) Refresh();
      return IsWritten(*entry) ? LoadPacket(InOwnTimeBase(*entry), packet) : E_FAIL;
    } else if (wasComplete || (Refresh() && waits++ == kWaitsForWriter)) {
      return AVERROR_EOF;
    } else if (!complete_) {
      SleepFor(kWriterPause);
    }
  }
  return kErrTimeout;
}

void IndexedRecording::Seek(Time time) {
  const AVStream* stream = header_->Stream(av_find_default_stream_index(header_->Get()));
  if (time <= 0 || !stream) {
    next_ = 0;
    return;
  }
  // The entries' times are compared as they are stored.
  const AVStream* clock = IsTimedByVideo(*stream) ? header_->Stream(0) : stream;
  next_ = index_.FindKeyEntry(stream->index, Time100nsToTimeBase(time, clock->time_base),
                              index_.Count() - kUnsettledEntries);
}

bool IndexedRecording::Refresh() {
  if (complete_) return false;
  // Asked before the index is read, so that what the writer added last is not missed.
  const Writing answer = IsBeingWritten(dataPath_);
  // One look at a time, since the index only grows: a look that read it before another did would otherwise publish
  // its shorter length after the other's, and once the other has found the recording finished, nothing looks again.
  const std::scoped_lock lock(lookMutex_);
  ReloadIndex();
  const WriterVerdict verdict = watch_.Look(answer, data_.Size().value_or(0), index_.Count(), MonotonicNow());
  if (verdict.sure) surelyComplete_ = verdict.finished;
  if (verdict.finished) complete_ = true;
  return !verdict.finished;
}

void IndexedRecording::ReloadIndex() {
  Time longest = 0;
  Time video = 0;
  for (const std::optional<IndexEntry>& last : LastEntries()) {
    if (!last) continue;
    const AVStream* stream = header_->Stream(last->stream);
    const Time time = TimestampTo100ns(last->pts, stream->time_base);
    longest = std::max(longest, time);
    if (video <= 0 && HasType(stream, AVMEDIA_TYPE_VIDEO)) video = time;
  }
  header_->SetGrownLength(video > 0 ? video : longest);
}

std::vector<std::optional<IndexEntry>> IndexedRecording::LastEntries() const {
  std::vector<std::optional<IndexEntry>> last(header_->Get()->nb_streams);
  for (const IndexEntry& entry : index_.Read(std::max<int64_t>(index_.Count() - kTailEntries, 0), kTailEntries)) {
    if (entry.stream < 0) break;
    if (entry.stream < std::ssize(last)) last[entry.stream] = InOwnTimeBase(entry);
  }
  return last;
}

bool IndexedRecording::IsTimedByVideo(const AVStream& stream) const {
  return ContainerOf(*header_->Get()).Is(Container::kMxf) && HasType(&stream, AVMEDIA_TYPE_AUDIO) &&
         HasType(header_->Stream(0), AVMEDIA_TYPE_VIDEO);
}

IndexEntry IndexedRecording::InOwnTimeBase(IndexEntry entry) const {
  const AVStream& stream = *header_->Stream(entry.stream);
  if (!IsTimedByVideo(stream)) return entry;
  const auto rescale = [&](int64_t ticks) {
    return av_rescale_q_rnd(ticks, header_->Stream(0)->time_base, stream.time_base,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | int{AV_ROUND_PASS_MINMAX}));
  };
  entry.pts = rescale(entry.pts);
  entry.dts = rescale(entry.dts);
  entry.duration = static_cast<uint32_t>(rescale(entry.duration));
  return entry;
}

bool IndexedRecording::IsWanted(const IndexEntry& entry) const {
  const AVStream* stream = header_->Stream(entry.stream);
  return stream && stream->discard != AVDISCARD_ALL && entry.size >= 0;
}

bool IndexedRecording::IsWritten(const IndexEntry& entry) const {
  const uint64_t size = data_.Size().value_or(0);
  return entry.offset <= size && static_cast<uint64_t>(entry.size) <= size - entry.offset;
}

HRESULT IndexedRecording::LoadPacket(const IndexEntry& entry, ComPtr<MPacket>& packet) const {
  ComPtr<MPacket> loaded = MPacket::Create(entry.size);
  AVPacket& av = loaded->Av();
  av.pos = static_cast<int64_t>(entry.offset);
  if (Failed(data_.ReadAt(av.pos, {av.data, static_cast<size_t>(av.size)}))) return E_FAIL;
  av.pts = entry.pts;
  av.dts = entry.dts;
  av.duration = entry.duration;
  av.stream_index = entry.stream;
  av.flags = entry.isKey ? AV_PKT_FLAG_KEY : 0;
  loaded->SetStreamInfo(*header_);
  packet = std::move(loaded);
  return S_OK;
}

}  // namespace drevo
