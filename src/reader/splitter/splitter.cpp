#include "reader/splitter/splitter.h"

#include <algorithm>
#include <thread>

#include "core/text/paths.h"
#include "core/time/seconds.h"
#include "media/ffmpeg/container.h"
#include "platform/com/errors.h"
#include "props/props.h"

namespace drevo {
namespace {

/// How often a thread that reads without a pause looks at the options and publishes its levels.
constexpr auto kExchangeInterval = 50ms;
/// A network source that has ended may come back.
constexpr auto kNetworkRetryPause = 10ms;

/// How many packets of the leading stream the reading keeps ahead of its consumer after a reposition, until play goes
/// on. A packet is read in a tenth of the time that a long group's picture takes to decode, so the decoder finds each
/// one waiting, while a request that plays no further leaves no more than these read beyond what it took.
constexpr size_t kLeadAfterReposition = 8;

/// How long a consumer of a local file looks for its packet as each read ends before it sleeps: the demux thread's
/// wake, its seek and a read or two, on an idle machine. A sleeping consumer takes tens of microseconds to wake again,
/// as long as the read, which a random frame of DV, whose picture decodes in a few hundred, would pay for each packet.
constexpr auto kReadWithinLooks = 200us;

/// How far the pictures may be read ahead after a reposition for the sound filed behind them. A program stream files
/// its sound up to about half a second behind its pictures: the sound of a random frame is read in beside the
/// decoding of its group, not after it.
constexpr Time kLongestLeadForSound = kSecond;

/// A stream of a local file that stays away while the read passes its stated end by a buffer and this margin has ended
/// before the others. Waiting on for it would read the rest of the file into memory.
constexpr Time kStarvationMargin = kSecond;

/// Where the file says that the stream ends, unless it says nothing or FFmpeg guessed it from the bit rate.
Time StatedEnd(const AVFormatContext& format, const AVStream& stream) {
  if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return kNoTime;
  if (stream.duration <= 0 || stream.duration == AV_NOPTS_VALUE) return kNoTime;
  int64_t end = 0;
  const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  if (__builtin_add_overflow(start, stream.duration, &end)) return kNoTime;
  return TimestampTo100ns(end, stream.time_base);
}

}  // namespace

MActiveSplitter::MActiveSplitter(ComPtr<MContextBase> context, XMLNodePtr options)
    : context_(std::move(context)),
      options_(std::move(options)),
      isNetwork_(IsUrl(context_->GetUrl())),
      settings_(ReadSettings()) {}

void MActiveSplitter::PublishLimits() const {
  Set(options_, u"buffer.min", TimeToSeconds(settings_.limits.min));
  Set(options_, u"buffer.max", TimeToSeconds(settings_.limits.max));
}

MActiveSplitter::Settings MActiveSplitter::ReadSettings() const {
  const auto seconds = [&](std::u16string_view name, double fallback) {
    return SecondsToTime(Get(options_, name, fallback));
  };
  if (isNetwork_) {
    return {{seconds(u"network.buffer_min", 1), seconds(u"network.buffer_max", 10)},
            Get(options_, u"read_url.max_wait", 3000u)};
  }
  return {{seconds(u"file.buffer_min", 0), seconds(u"file.buffer_max", 1)},
          Get(options_, u"read_file.max_wait", 1000u)};
}

ComPtr<AVFormatContextFFM> MActiveSplitter::GetFormatContext(bool refresh) const {
  if (refresh) context_->Refresh();
  return context_->GetFormatContext();
}

HRESULT MActiveSplitter::EnableStream(int stream, uint32_t tag) {
  const ComPtr<AVFormatContextFFM> holder = GetFormatContext();
  const AVStream* source = holder ? holder->Stream(stream) : nullptr;
  if (!source) return E_INVALIDARG;
  const std::scoped_lock lock(mutex_);
  const MediaType type = holder->GetStreamFormat(*source)->mediaType;
  if (type == MediaType::kVideo && !std::exchange(findsCaptions_, true)) StartCaptions(*holder, *source);
  if (type == MediaType::kVideo && indexedStream_ < 0) {
    indexedStream_ = stream;
    keyIndex_ = TakeKeyIndex();
  }
  if (type == MediaType::kSubtitle) sideStreams_[stream] = kNoTime;
  return store_.AddStream(stream, type, tag, StatedEnd(*holder->Get(), *source)) ? S_OK : S_FALSE;
}

std::shared_ptr<const KeyIndex> MActiveSplitter::TakeKeyIndex() {
  const ComPtr<AVFormatContextFFM> holder = GetFormatContext();
  const AVStream* stream = holder && indexedStream_ >= 0 ? holder->Stream(indexedStream_) : nullptr;
  return stream ? GrownKeyIndex(*holder->Get(), *stream, indexedEntries_) : nullptr;
}

std::shared_ptr<const KeyIndex> MActiveSplitter::KeyIndexOf(int stream) const {
  const std::scoped_lock lock(mutex_);
  return stream == indexedStream_ ? keyIndex_ : nullptr;
}

void MActiveSplitter::StartCaptions(const AVFormatContextFFM& source, const AVStream& video) {
  captions_.OpenSideCarCaptions(context_->GetUrl(), !isNetwork_, source.DetectFrameRate(video));
  // Data streams join once they have shown captions: most hold a single packet of timecode.
  for (const AVStream* stream : std::span(source.Get()->streams, source.Get()->nb_streams)) {
    const bool isSubtitle = stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    if (isSubtitle && IsDataOrCaptionStream(*stream)) sideStreams_[stream->index] = kNoTime;
  }
}

bool MActiveSplitter::RemoveStream(int stream) {
  const std::scoped_lock lock(mutex_);
  progress_.Set();
  for (PacketWait* wait = waits_; wait; wait = wait->next) wait->wake.Set();
  return store_.RemoveStream(stream);
}

HRESULT MActiveSplitter::StartAndPrefill() {
  if (demux_.GetState() != CWorkerThread::State::kNone) return S_OK;
  return demux_.Start([this] { return DemuxThread(); });
}

void MActiveSplitter::StopThread() {
  demux_.RequestStop();
  context_->SetAbort(true);
  const bool wasReading = demux_.Stop() == S_OK;
  context_->SetAbort(false);

  const std::scoped_lock lock(mutex_);
  // The aborted read may have cost a packet.
  if (wasReading) untouchedAt_.reset();
}

void MActiveSplitter::Reposition(Time position, bool exact) {
  const std::scoped_lock lock(mutex_);
  // After a break the queues may start there, but the source stands nowhere.
  if (untouchedAt_ == position && !brokenOff_) return;
  untouchedAt_ = position;
  pendingSeek_ = {position, exact};
  ++generation_;
  readOrder_ = 0;
  lastRead_ = S_OK;
  brokenOff_ = false;
  sought_ = !isNetwork_ && !IsLive();
  passedOver_ = 0;
  store_.Restart();
  captions_.Restart(generation_);
  for (auto& [stream, stamp] : sideStreams_) stamp = kNoTime;
  demux_.Wake();
}

HRESULT MActiveSplitter::WaitForPacket(int stream, Deadline deadline, CEvent* abort) {
  std::unique_lock lock(mutex_);
  return AwaitAnswer(lock, stream, deadline, abort);
}

void MActiveSplitter::PassedOver(int stream) {
  const std::scoped_lock lock(mutex_);
  if (sought_ && store_.Leads(stream)) ++passedOver_;
}

void MActiveSplitter::ReadSoundTo(int stream, Time reach) {
  const std::scoped_lock lock(mutex_);
  store_.WantSoundTo(stream, reach);
  if (ShouldRead()) demux_.Wake();
}

HRESULT MActiveSplitter::GetPacket(int stream, Deadline deadline, CEvent* abort, ComPtr<MPacket>& packet) {
  std::unique_lock lock(mutex_);
  if (stream < 0) stream = store_.NextStreamInReadOrder();
  const HRESULT result = AwaitAnswer(lock, stream, deadline, abort);
  if (result == S_OK) {
    packet = store_.Find(stream)->TakePacket();
    untouchedAt_.reset();
    if (packet->sequence > passedOver_ && store_.Leads(stream)) sought_ = false;
  } else if (result == kErrEndOfStream && lastRead_ == kErrEndOfStream) {
    // The file may have grown by the time of the next request.
    readOn_ = true;
    untouchedAt_.reset();
  }
  if (ShouldRead()) {
    demux_.Wake();
  } else if (lastRead_ == kErrEndOfStream) {
    // The thread, which publishes the levels, sleeps while the queues run out.
    PublishLevels();
  }
  return result;
}

HRESULT MActiveSplitter::PeekPacket(int stream, Deadline deadline, CEvent* abort, ComPtr<MPacket>& packet,
                                    size_t depth) {
  std::unique_lock lock(mutex_);
  const HRESULT result = AwaitAnswer(lock, stream, deadline, abort, depth);
  if (result == S_OK) packet = store_.Find(stream)->At(depth);
  return result;
}

bool MActiveSplitter::HasBrokenOff() const {
  const std::scoped_lock lock(mutex_);
  return brokenOff_;
}

void MActiveSplitter::AwaitSideStreams(Time stamp, CEvent& abort) {
  std::unique_lock lock(mutex_);
  const auto isBehind = [stamp](const auto& side) { return side.second < stamp; };
  // Most sources have no side stream, or none behind: the demux thread, asleep once its lead is read, is not to be
  // woken for them at every frame.
  if (std::ranges::none_of(sideStreams_, isBehind)) return;
  const auto isFilling = [this] {
    return Succeeded(lastRead_) && ShouldRead() && store_.GetBufferedDurationBeside(-1) < settings_.limits.max;
  };
  watched_ = true;
  demux_.Wake();
  while (std::ranges::any_of(sideStreams_, isBehind) && !isNetwork_ && !IsLive() && isFilling() && !abort.IsSet()) {
    lock.unlock();
    WaitForAny({&abort, &progress_}, kExchangeInterval);
    lock.lock();
  }
  watched_ = false;
}

std::optional<HRESULT> MActiveSplitter::TryAnswer(int stream, size_t depth) {
  EndStarvedStreams();
  const MPacketDeq* queue = store_.Find(stream);
  if (!queue) return kErrBadIndex;
  const HRESULT supply = queue->IsEnded() ? kErrEndOfStream : lastRead_;
  if (queue->Size() > depth && (queue->IsReady() || Failed(supply))) return S_OK;
  if (Failed(supply)) return supply;
  return std::nullopt;
}

HRESULT MActiveSplitter::AwaitAnswer(std::unique_lock<std::mutex>& lock, int stream, Deadline deadline, CEvent* abort,
                                     size_t depth) {
  if (abort && abort->IsSet()) return E_ABORT;
  if (const HRESULT started = StartAndPrefill(); Failed(started)) return started;
  if (const std::optional<HRESULT> answer = TryAnswer(stream, depth)) return *answer;
  if (deadline.HasPassed()) return kErrTimeout;

  PacketWait wait(*this, stream, depth);
  demux_.Wake();
  std::optional<HRESULT> answer = AwaitRead(lock, stream, depth, abort, deadline);
  while (!answer) {
    lock.unlock();
    const CEvent* const cause = WaitForAny({abort, &wait.wake}, deadline);
    lock.lock();
    answer = abort && cause == abort ? E_ABORT : TryAnswer(stream, depth);
    if (!answer && deadline.HasPassed()) answer = kErrTimeout;
  }
  return *answer;
}

std::optional<HRESULT> MActiveSplitter::AwaitRead(std::unique_lock<std::mutex>& lock, int stream, size_t depth,
                                                  CEvent* abort, const Deadline& deadline) {
  if (isNetwork_ || IsLive()) return std::nullopt;
  const Deadline looks = std::min(deadline, Deadline(kReadWithinLooks));
  for (uint64_t seen = reads_;;) {
    lock.unlock();
    // Yielding, so that on a busy machine the demux thread, or whatever else waits for this processor, runs first.
    while (reads_.load(std::memory_order_acquire) == seen && !looks.HasPassed() && !(abort && abort->IsSet())) {
      std::this_thread::yield();
    }
    lock.lock();
    if (abort && abort->IsSet()) return E_ABORT;
    seen = reads_;
    if (const std::optional<HRESULT> answer = TryAnswer(stream, depth)) return answer;
    if (looks.HasPassed()) return std::nullopt;
  }
}

MActiveSplitter::PacketWait::PacketWait(MActiveSplitter& splitter, int stream, size_t depth)
    : splitter(splitter), stream(stream), depth(depth), next(splitter.waits_) {
  splitter.waits_ = this;
}

MActiveSplitter::PacketWait::~PacketWait() {
  PacketWait** link = &splitter.waits_;
  while (*link != this) link = &(*link)->next;
  *link = next;
}

// A stream of a network source may come back however long it stayed away: only a local file's is given up.
void MActiveSplitter::EndStarvedStreams() {
  if (!isNetwork_) store_.EndStarvedStreams(settings_.limits.max + kStarvationMargin);
}

bool MActiveSplitter::ShouldRead() const {
  if (pendingSeek_ || readOn_) return true;
  bool awaited = false;
  for (const PacketWait* wait = waits_; wait && !awaited; wait = wait->next) awaited = !wait->answered;
  return lastRead_ != kErrEndOfStream && !brokenOff_ &&
         (awaited || (Fills() ? store_.NeedsMoreData(settings_.limits) : LeadsTooLittle()));
}

bool MActiveSplitter::LeadsTooLittle() const {
  return store_.LeadsByLessThan(kLeadAfterReposition) || store_.SoundTrailsLead(kLongestLeadForSound);
}

HRESULT MActiveSplitter::DemuxThread() {
  std::unique_lock lock(mutex_);
  while (demux_.ShouldRun()) {
    for (Deadline exchange(kExchangeInterval); demux_.ShouldRun() && ShouldRead() && !exchange.HasPassed();) {
      ReadOne(lock);
    }
    ExchangeWithOptions();
    if (ShouldRead()) continue;

    // A read that found no memory may have cost a packet: it waits for a reposition, as a local file's does, lest the
    // read go on past the packet or answer for it with another code.
    const bool retries = isNetwork_ && (lastRead_ == kErrEndOfStream || (brokenOff_ && lastRead_ != E_OUTOFMEMORY));
    lock.unlock();
    const bool woken = demux_.WakeEvent().Wait(retries ? Deadline(kNetworkRetryPause) : Deadline::Never());
    lock.lock();
    if (!woken) readOn_ = true;
  }
  return S_OK;
}

void MActiveSplitter::NoteFailedRead(HRESULT result) {
  // A read that timed out goes on where it stopped; one that broke off waits, as at the end, for a reposition, and so
  // do one that found no memory, which may have cost a packet: reading on would pass over it, and one that the disk
  // failed, where the file's bytes are there but could not be read up to its end: told as the end, they would seem
  // to be none.
  // The demuxers' reads hand on FFmpeg's own code for it.
  const bool outOfMemory = result == E_OUTOFMEMORY || result == AVERROR(ENOMEM);
  lastRead_ = result == kErrTimeout || result == kErrConnectionLost ? kErrConnectionLost
              : outOfMemory                                         ? E_OUTOFMEMORY
              : result == kErrDevice                                ? kErrDevice
                                                                    : kErrEndOfStream;
  brokenOff_ = result == kErrConnectionLost || outOfMemory || result == kErrDevice;
}

void MActiveSplitter::ReadOne(std::unique_lock<std::mutex>& lock) {
  const std::optional<Seek> seek = std::exchange(pendingSeek_, std::nullopt);
  const int64_t generation = generation_;
  const uint32_t timeoutMs = settings_.readTimeoutMs;
  readOn_ = false;

  lock.unlock();
  ComPtr<MPacket> packet;
  bool hasCaptions = false;
  std::shared_ptr<const KeyIndex> keyIndex;
  const HRESULT result = Guarded([&] {
    // A source that cannot seek, such as a live one, just goes on.
    if (seek) {
      context_->Seek(seek->position, AVSEEK_FLAG_BACKWARD, seek->exact);
      keyIndex = TakeKeyIndex();
    }
    const HRESULT read = context_->ReadPacket(packet, timeoutMs);
    // Only a counted payload outlives the demuxer's next read.
    if (packet && packet->Av().data && !packet->Av().buf) packet = packet->Clone();
    hasCaptions = Succeeded(read) && packet && OfferToCaptions(*packet, generation);
    return read;
  });
  lock.lock();
  if (keyIndex) keyIndex_ = std::move(keyIndex);

  if (generation != generation_ || !demux_.ShouldRun()) return;
  if (Failed(result) || !packet) {
    NoteFailedRead(result);
  } else if (!packet->Payload().empty()) {
    lastRead_ = S_OK;
    brokenOff_ = false;
    packet->generation = generation;
    packet->readOrder = readOrder_;
    readOrder_ = (readOrder_ + 1) % INT32_MAX;
    // A packet that finds no room in the store is lost as surely as one that the read found no memory for.
    const HRESULT stored = Guarded([&] {
      if ((hasCaptions && !packet->IsVideo()) || sideStreams_.contains(packet->StreamIndex())) {
        sideStreams_[packet->StreamIndex()] = packet->PresentationTime();
      }
      readOn_ = store_.Push(std::move(packet), settings_.limits) && Fills();
      return S_OK;
    });
    if (Failed(stored)) NoteFailedRead(stored);
    EndStarvedStreams();
  }
  reads_.fetch_add(1, std::memory_order_release);
  if (watched_) progress_.Set();
  for (PacketWait* wait = waits_; wait; wait = wait->next) {
    const std::optional<HRESULT> answer = TryAnswer(wait->stream, wait->depth);
    if (!answer) continue;
    wait->wake.Set();
    // On a busy machine the consumer may take long to wake, and much of the file could be read meanwhile.
    wait->answered = *answer == S_OK || *answer == kErrEndOfStream;
  }
}

bool MActiveSplitter::OfferToCaptions(const MPacket& packet, int64_t generation) {
  if (packet.IsAudio() || packet.Payload().empty()) return false;
  {
    // Pictures count when they are decoded, and subtitles when they are not.
    const std::scoped_lock lock(mutex_);
    if (!findsCaptions_ || packet.IsVideo() != (store_.Find(packet.StreamIndex()) != nullptr)) return false;
  }
  const MStreamFormat& format = packet.Format();
  const auto time = [&](int64_t ticks) { return TimestampTo100ns(ticks, format.timeBase); };
  const AVPacket& av = packet.Av();
  return captions_.ExtractCaptions({av.stream_index, format.mediaType, format.CodecId(), packet.Payload(), time(av.pts),
                                    time(av.dts), time(av.duration)},
                                   generation);
}

void MActiveSplitter::ExchangeWithOptions() {
  // Memory that runs out here costs the round its exchange alone, and the settings in force stay: the thread must not
  // end over it, which would leave the requests that follow waiting for reads that nobody makes.
  Guarded([this] {
    settings_ = ReadSettings();
    return S_OK;
  });
  PublishLevels();
}

void MActiveSplitter::PublishLevels() const {
  // The levels are for the host to read: memory that runs out here costs the figures alone, and neither the thread's
  // round nor a packet that a request has just taken.
  Guarded([this] {
    store_.Publish(options_);
    return S_OK;
  });
}

}  // namespace drevo
