// The reader engine as the source of a reader object.
#pragma once

#include <chrono>

#include "objects/reader/reader_source.h"
#include "reader/engine/reader_active.h"

namespace drevo {

class EngineSource final : public ReaderSource {
 public:
  EngineSource(std::u16string_view name, XMLNodePtr options) : name_(name), engine_(std::move(options)) {}

  /// Close aborts it. A `predecessor` that would stand in the way is closed first: a UDP port has only one reader.
  /// After a failure it is closed.
  HRESULT Open(const ComPtr<ReaderSource>& predecessor = nullptr, const FrameTimeRecord* resumeAfter = nullptr);
  /// After a failed Open: whether the source's stream ended on the way to its first frame.
  bool EndedBeforeFirstFrame() const { return engine_.EndedBeforeFirstFrame(); }

  /// After a failure, `frame` may be the last one again.
  HRESULT GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) override;
  HRESULT GetFormat(FormatDescriptor& format) override;
  HRESULT GetDuration(double& seconds) override;
  HRESULT GetFileName(std::u16string& name) override;
  HRESULT BreakWait() override;
  void Close() override;
  void CloseWithoutWaiting() override;

  bool IsEngine() const override { return true; }
  FrameTimeRecord GetPositionInfo() override;
  void ForgetLastDelivery() override { engine_.ForgetLastDelivery(); }
  void SetOption(std::u16string_view name, std::u16string_view value) override { engine_.SetOption(name, value); }

 private:
  /// Closes on the pool, and waits for that for `wait` at most.
  void CloseInBackground(std::chrono::milliseconds wait);
  bool IsUdp() const;
  bool IsClosed();

  const std::u16string name_;
  MReaderActive engine_;

  std::mutex mutex_;
  std::optional<FrameTimeRecord> closedAt_;  ///< Set before the engine is stopped, which forgets its position.
};

}  // namespace drevo
