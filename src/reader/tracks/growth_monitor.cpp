#include "reader/tracks/growth_monitor.h"

#include <chrono>
#include <memory>
#include <optional>

#include "core/text/paths.h"
#include "platform/os/file.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/ffmpeg_context.h"
#include "reader/tracks/track_set.h"

namespace drevo {
namespace {

constexpr std::u16string_view kPlayWhileRec = u"info::play_while_rec";

}  // namespace

bool IsGrowingFile(std::u16string_view path) { return !IsUrl(path) && IsGrowingLocalFile(path); }

GrowthMonitor::GrowthMonitor(std::u16string path, ComPtr<MActiveSplitter> splitter, XMLNodePtr options)
    : path_(std::move(path)), splitter_(std::move(splitter)), options_(std::move(options)) {
  Set(options_, kPlayWhileRec, true);
  worker_.Start([this] { return Watch(); });
}

void GrowthMonitor::RequestUpdate() {
  if (MonotonicNow() - lastLook_ > Get(options_, u"play_while_rec.update_msec", 1) * kMillisecond) worker_.Wake();
}

void GrowthMonitor::Stop() {
  worker_.RequestStop();
  abort_.Abort();
  worker_.Stop();
}

HRESULT GrowthMonitor::Watch() {
  while (growing_ && worker_.WakeEvent().Wait() && worker_.ShouldRun()) {
    const bool growing = PublishGrowingFileInfo();
    if (!worker_.ShouldRun()) break;
    lastLook_ = MonotonicNow();
    growing_ = growing;
    if (!growing) Set(options_, kPlayWhileRec, false);
  }
  return S_OK;
}

bool GrowthMonitor::PublishGrowingFileInfo() {
  /// What a look finds, handed over once it has ended.
  struct Found {
    bool hasWriter = false;
    std::optional<Time> length;
  };
  const auto found = std::make_shared<Found>();
  // On the pool, so that a mount that has stopped answering holds up no Stop. A look left behind changes nothing.
  const HRESULT looked =
      abort_.Run(path_, Deadline::Never(),
                 [found, path = path_, splitter = splitter_, options = options_](OpenAbort& abort) -> HRESULT {
                   // Asked first, so that a length found afterwards without a writer is the final one.
                   found->hasWriter = IsGrowingFile(path);
                   if (abort.Flag().IsSet()) return E_ABORT;

                   const uint32_t kind = splitter->GetContextKind();
                   if (kind == kContextGrowing || kind == kContextGrowingComplete) {
                     splitter->GetFormatContext(/*refresh=*/true);
                     return S_OK;
                   }

                   // An open demuxer keeps to the length that it found at first.
                   const ComPtr<MContextFMM> fresh = MContextFMM::Create();
                   if (const HRESULT opened = abort.Open(*fresh, path, options); Failed(opened)) return opened;
                   const ComPtr<AVFormatContextFFM> source = fresh->GetFormatContext();
                   const Time length = StatedLengthOf(*source, {source->Get()->streams, source->Get()->nb_streams});
                   if (abort.Flag().IsSet()) return E_ABORT;
                   splitter->GetFormatContext()->SetGrownLength(length);
                   found->length = length;
                   return S_OK;
                 });
  if (Failed(looked)) return false;
  if (!found->length) return found->hasWriter;
  return std::exchange(length_, *found->length) != *found->length || found->hasWriter;
}

}  // namespace drevo
