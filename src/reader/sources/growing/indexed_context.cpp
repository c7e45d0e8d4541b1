/*
 * Plays a recording through its side files: the header file gives the streams, and a shared
 * IndexedRecording does the reading, seeking and refreshing. Open publishes that object last,
 * under the mutex. ReadPacket, Seek, Refresh and GetKind each take a reference of their own
 * through Recording(), so that a Close on another thread cannot destroy it while they use it.
 */
#include "reader/sources/growing/indexed_context.h"

#include <span>

#include "media/ffmpeg/startup.h"
#include "media/format/frame_duration.h"
#include "reader/sources/ffmpeg/open_plan.h"

namespace drevo {
namespace {

/// The header file is too short for its measured rates to mean anything.
void SettleFrameRates(const AVFormatContextFFM& header) {
  for (AVStream* stream : std::span(header.Get()->streams, header.Get()->nb_streams)) {
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const double rate = header.DetectFrameRate(*stream, kDefaultFrameRate, /*skipStreamRates=*/true);
    stream->r_frame_rate = stream->avg_frame_rate = FrameRateToRational(rate, /*invert=*/true);
  }
}

}  // namespace

bool FindIndexPair(std::u16string_view dataPath) {
  return PathExists(IndexPathOf(dataPath)) && PathExists(HeaderPathOf(dataPath));
}

HRESULT MIndexedContext2::Open(std::u16string_view url, const XMLNodePtr& options) {
  InitMediaLibrariesOnce();
  Close();
  // Looked for only after Close, which may delete the pair of a finished recording: opening the
  // same url again then ends here.
  if (!FindIndexPair(url)) return kErrFileNotFound;

  const ComPtr<AVFormatContextFFM> header = MakeHolder();
  HRESULT result = OpenAndProbe(*header, PlanOpen(HeaderPathOf(url), options));
  if (Failed(result)) return result;
  SettleFrameRates(*header);
  // Stays local until it has opened, so that a failure up to here leaves the context as Close left
  // it.
  auto recording = std::make_shared<IndexedRecording>(header);
  if (Failed(result = recording->Open(url))) return result;

  options_.Assign(options);
  formatContext_.Assign(header);
  SetUrl(url);
  const std::scoped_lock lock(mutex_);
  recording_ = std::move(recording);
  return S_OK;
}

HRESULT MIndexedContext2::ReadPacket(ComPtr<MPacket>& packet, uint32_t /*timeoutMs*/) {
  packet.Reset();
  const auto recording = Recording();
  return recording ? recording->ReadPacket(packet) : kErrNothingOpen;
}

HRESULT MIndexedContext2::Seek(Time time, uint32_t /*flags*/, bool /*exact*/) {
  const auto recording = Recording();
  if (!recording) return kErrNothingOpen;
  recording->Seek(time);
  return S_OK;
}

void MIndexedContext2::Close() {
  std::unique_lock lock(mutex_);
  const auto recording = std::exchange(recording_, nullptr);
  // The reference taken out is enough from here on, and threads that ask for the recording need
  // not wait for the deletions.
  lock.unlock();
  if (recording && recording->IsSurelyComplete()) {
    RemoveFile(IndexPathOf(GetUrl()));
    RemoveFile(HeaderPathOf(GetUrl()));
  }
  formatContext_.Reset();
  // The paths above are made from GetUrl(), so the url is cleared only after them.
  SetUrl({});
}

HRESULT MIndexedContext2::Refresh() {
  const auto recording = Recording();
  if (!recording) return kErrNothingOpen;
  return recording->Refresh() ? S_FALSE : S_OK;
}

uint32_t MIndexedContext2::GetKind() const {
  const auto recording = Recording();
  return recording && recording->IsComplete() ? kContextGrowingComplete : kContextGrowing;
}

std::shared_ptr<IndexedRecording> MIndexedContext2::Recording() const {
  const std::scoped_lock lock(mutex_);
  return recording_;
}

}  // namespace drevo
