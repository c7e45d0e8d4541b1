// The inside of a legacy input: its source, its streams and its reading thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/worker_thread.h"
#include "objects/legacy/bitrate.h"
#include "objects/legacy/frame_queue.h"
#include "objects/legacy/legacy_input.h"
#include "objects/legacy/legacy_source.h"
#include "props/props.h"

namespace drevo {

class LegacyInput::Impl {
 public:
  Impl(std::u16string_view prefix, XMLNodePtr info, LegacyInputSink sink)
      : prefix_(prefix), info_(std::move(info)), state_(sink) {
    state_.wakeReader = [this] { reader_.Wake(); };
    state_.reseek = [this](Time target, Time extraMargin) {
      // The flush begins at once, as it does for a seek of the host's: it ends a wait of the receiver for room, which a
      // delivery of another stream may be in, and which would hold up that stream's restart.
      if (state_.sink.receiver) {
        for (const auto& [index, queue] : queues_) {
          if (!queue->Name().empty()) state_.sink.receiver->ReceiveReset(queue->Name().c_str(), nullptr, 1);
        }
      }
      RequestSeek(target, state_.seekMargin, true, state_.seekDirection, extraMargin);
    };
  }
  ~Impl() { Close(); }

  HRESULT Open(std::u16string_view path, XMLNodePtr options, LegacyOpenShared& shared, Time startOffset);
  HRESULT Play();
  void StopReading();
  void Close();
  bool RequestSeek(Time time, Time margin, bool force, int32_t direction, Time extraMargin);
  bool SeekToFrame(int32_t frame, Time margin, bool force, int32_t direction);
  Time GetDuration() const;
  bool SendStreamEnd();
  HRESULT HasFailedThread() const;

  XMLNodePtr InfoNode() const { return prefix_.empty() ? info_ : GetOrCreateNode(info_, NodeName()); }
  std::u16string NodeName() const { return prefix_.substr(0, prefix_.size() - 1); }

  const std::u16string prefix_;
  const XMLNodePtr info_;
  XMLNodePtr ownInfo_;
  std::optional<int64_t>
      firstGopTimecode_;  ///< Of the video's first packet, when it was looked for.  ///< Where this input tells of
                          ///< itself: "info", or its node below that. Set by the open.
  LegacyInputState state_;
  LegacySource source_;
  std::map<int, std::unique_ptr<FrameQueue>> queues_;  ///< By stream index.
  FrameQueue* video_ = nullptr;
  std::atomic<Time> pendingSeek_ = -1;  ///< 100 ns on the input's time line, or -1.
  CWorkerThread reader_;
  mutable std::mutex seekLock_;  ///< Orders the requests of seeks with the start of the reading thread.
  MBitrateCalcOld bitrate_;

 private:
  HRESULT OpenStreams(LegacyOpenShared& shared, const XMLNodePtr& options);
  void PublishSource(const XMLNodePtr& node);
  void SetBuffering(const XMLNodePtr& options);
  void LoadSideCars(std::u16string_view path);
  void Announce();
  bool DetectNetwork();

  HRESULT ReadLoop();
  void PerformSeek(Time target);
  void SeekFailed();
  void EndOfInput();
  void RestartAfterStall();
  bool AnyQueueStarving() const;
  void OfferCaptions(const AVStream& stream, const ComPtr<MPacket>& packet);
};

}  // namespace drevo
