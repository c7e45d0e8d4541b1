// An opened source that makes frames on demand, without a thought for caching or for the direction of play.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/guarded_ptr.h"
#include "reader/sources/open_abort.h"
#include "reader/tracks/frame_assembler.h"
#include "reader/tracks/growth_monitor.h"

namespace drevo {

/// One thread at a time opens, assembles and closes; any may call the rest.
class MReader {
 public:
  explicit MReader(XMLNodePtr options) : options_(std::move(options)) {}

  /// Replaces the node "info" by what is known about the source, and starts reading it; kErrTimeout at `deadline`.
  HRESULT Open(std::u16string_view name, const Deadline& deadline);
  /// Makes the open under way, and any later one, fail.
  void AbortOpen() { openAbort_.Abort(); }
  bool IsOpenAborted() const { return openAbort_.Flag().IsSet(); }
  void Close();

  /// See FrameAssembler.
  HRESULT AssembleFrame(std::optional<Time> position, CEvent& abort, ComPtr<IPlatformFrame>& frame,
                        std::optional<Time> earliest = std::nullopt);
  void AssembleUntil(std::optional<Time> last);
  /// See FrameAssembler; by the thread that assembles.
  double GroupLength() const;
  bool ReadsOn() const;
  bool EndingRunCostsPlay() const;
  /// Whether frames may have been added since the last call: while a file is being written, and once after.
  bool MayHaveGrown();

  std::u16string GetFileName() const;
  bool IsLive() const;
  /// Whether the connection of a stream has closed or failed since its last reposition (`MActiveSplitter`).
  bool HasBrokenOff() const;
  FrameGrid Grid() const;
  /// -1 when it is not known, but an hour for a live source; 0 when nothing is open. With
  /// "play_while_rec.update_len" it has the source looked at for what has been added, and answers what is known
  /// meanwhile.
  Time GetLength();
  /// Moves an audio track by "time_offset.audio", "time_offset.audio.1" and so on, in seconds. Ignores all else.
  void SetOption(std::u16string_view name, std::u16string_view value);

 private:
  /// Has the source looked at on the pool, unless a look is under way, since a mount that has stopped answering holds
  /// it. The look is left to end alone.
  void Refresh(ComPtr<MActiveSplitter> splitter);

  const XMLNodePtr options_;
  OpenAbort openAbort_;
  CSRWComPtr<TrackSet> tracks_;
  std::optional<FrameAssembler> assembler_;
  CSRWComPtr<GrowthMonitor> growth_;  ///< Only for a file that was growing at the open.
  bool wasGrowing_ = false;
  std::atomic<Time> lastRefresh_ = 0;
  /// While a look that Refresh began is under way; it outlives the reader with the look.
  const std::shared_ptr<std::atomic<bool>> refreshing_ = std::make_shared<std::atomic<bool>>(false);

  mutable std::mutex nameMutex_;
  std::u16string name_;
};

}  // namespace drevo
