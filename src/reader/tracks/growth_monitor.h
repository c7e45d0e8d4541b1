// Follows a file that is still being written: keeps its length up to date and notices when the writer has finished.
#pragma once

#include <atomic>

#include "core/worker_thread.h"
#include "reader/sources/open_abort.h"
#include "reader/splitter/splitter.h"

namespace drevo {

/// Whether the file has a writer or, where the system cannot tell, has changed in the last two seconds.
bool IsGrowingFile(std::u16string_view path);

/// "info::play_while_rec" is true from its construction until it finds the file finished. Thread-safe.
class GrowthMonitor final : public AutoObjBase {
 public:
  GrowthMonitor(std::u16string path, ComPtr<MActiveSplitter> splitter, XMLNodePtr options);
  ~GrowthMonitor() override { Stop(); }

  /// Has the file looked at in the background, unless that was done within "play_while_rec.update_msec".
  void RequestUpdate();
  /// Aborts the look under way, which is left to finish alone where a mount that has stopped answering holds it, and
  /// waits for the thread.
  void Stop();

  bool IsGrowing() const { return growing_; }

 private:
  HRESULT Watch();
  /// Carries the file's present length into the open source, and answers whether it still grows.
  bool PublishGrowingFileInfo();

  const std::u16string path_;
  const ComPtr<MActiveSplitter> splitter_;
  const XMLNodePtr options_;
  std::atomic<bool> growing_ = true;
  std::atomic<Time> lastLook_ = MonotonicNow();
  Time length_ = -1;
  OpenAbort abort_;
  CWorkerThread worker_;
};

}  // namespace drevo
