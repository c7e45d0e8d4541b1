// The file object's older mode, in which it opens its own inputs: the main file, extra audio files and a right-eye
// video. They push their streams into the object's receiver side, which combines them, and the rate control passes
// the result on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/locks.h"
#include "core/open_breaks.h"
#include "objects/file/legacy_rate_control.h"
#include "objects/legacy/legacy_input.h"

namespace drevo {

/// The inputs lock is held for the whole of Open, Close and GetState; the other calls take it without waiting where a
/// delivering thread may be the caller. The receiver may position, stop and play from inside its callback.
class LegacyMode final : public PlaybackMode, private InputSeeker {
 public:
  /// `receiver` and `announcements` are the file object's own; neither is counted.
  LegacyMode(FileContext& context, ReceiverSide& receiverSide, IMReceiver_I* receiver, IMPacker_I* announcements);
  ~LegacyMode();

  HRESULT Open(IUnknown* receiver) override;
  /// Ends an open under way first.
  void Close() override;
  /// An open under way answers E_ABORT at once, leaving what it still waits for behind. Any thread.
  void BreakOpen();
  HRESULT Play() override;
  HRESULT Stop() override;
  HRESULT SetPosition(double seconds, double margin) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetDuration(double& seconds) override;
  HRESULT GetFormat(FormatDescriptor& format) override;
  HRESULT GetFrameAt(double seconds, double margin, ComPtr<IPlatformObject>& frame) override;

  /// The first failure that ended one of the inputs' threads.
  HRESULT GetState();
  /// Runs `change` unless inputs are open, which keep the name and options that opened them: kErrWrongState.
  HRESULT WhileClosed(const std::function<void()>& change);
  bool IsOpen();

 private:
  using Inputs = std::vector<std::unique_ptr<LegacyInput>>;

  HRESULT SeekInputs(Time position, Time margin, bool waitForLock, bool capture) override;
  HRESULT SeekInputsByFrames(int32_t frame, Time margin, bool force) override;
  SoundOutlook SoundOutlookFor(Time stop) override;
  HRESULT ReadFailure() override;
  bool DecodeAtSteps(const StepGrid& grid, Packer::Epoch epoch) override;
  StepOutlook StepOutlookFor(Time from) override;

  HRESULT OpenLocked(IUnknown* receiver, OpenBreaks::Ticket breaksBefore);
  /// Leaves out an input that does not open, but for an external sound or a right-eye video from a local file that does
  /// not open within its limit, which fails the open with kErrTimeout as a mount that has stopped answering fails the
  /// normal mode's. Beside a local source that limit is `limit`, the one of the whole open; beside a URL, whose limit
  /// FFmpeg keeps, each has its own.
  HRESULT OpenExtraInputs(const std::u16string& mainName, LegacyOpenShared& shared, const AbortFlag& abort,
                          const std::optional<Deadline>& limit);
  /// `input` is null after a failure.
  HRESULT OpenInput(std::u16string prefix, std::u16string_view path, XMLNodePtr options, LegacyOpenShared& shared,
                    Time offset, const AbortFlag& abort, const std::optional<Deadline>& limit,
                    std::unique_ptr<LegacyInput>& input);
  void CloseLocked();
  HRESULT WaitForCapture(ComPtr<IPlatformObject>& frame, const Deadline& deadline);
  int32_t Direction() const { return context_.rate >= 0 ? 1 : -1; }

  FileContext& context_;
  ReceiverSide& receiverSide_;
  LegacyInputSink sink_;
  LegacyRateControl rateControl_;

  std::recursive_mutex frameGetMutex_;  ///< Taken before the inputs lock.
  std::recursive_mutex seekMutex_;      ///< Taken before the inputs lock.
  CRWSynchroLiteRW inputsLock_;         ///< Guards the two below.
  Inputs inputs_;
  std::atomic<bool> stopped_ = false;   ///< Stop came after the last Play.
  std::mutex openingMutex_;             ///< Guards the one below, which the open under way alone sets.
  std::shared_ptr<AbortFlag> opening_;  ///< The abort of the open under way; null between opens.
  OpenBreaks breaks_;                   ///< Those of BreakOpen and Close.
};

}  // namespace drevo
