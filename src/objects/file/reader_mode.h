// The file object's default mode, in which reader objects do all the reading.
#pragma once

#include "core/guarded_ptr.h"
#include "core/open_breaks.h"
#include "objects/file/playback_thread.h"

namespace drevo {

/// One reader plays. A second one serves GetFrameAt, so that a still never moves the playback position.
class ReaderMode final : public PlaybackMode {
 public:
  explicit ReaderMode(FileContext& context) : context_(context), playback_(context) {}

  HRESULT Open(IUnknown* receiver) override;
  void Close() override;
  /// An open under way answers E_ABORT at once. Any thread.
  void BreakOpen();
  HRESULT Play() override;
  HRESULT Stop() override;
  HRESULT SetPosition(double seconds, double margin) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetDuration(double& seconds) override;
  HRESULT GetFormat(FormatDescriptor& format) override;
  HRESULT GetFrameAt(double seconds, double margin, ComPtr<IPlatformObject>& frame) override;

  /// The reader that plays; null when nothing is open.
  ComPtr<ISxReader> ActiveReader() const { return activeReader_.Get(); }

 private:
  HRESULT OpenReader(const std::u16string& name, const char16_t* options, ComPtr<ISxReader>& reader) const;
  HRESULT ProvideFrameGetReader(ComPtr<ISxReader>& reader);
  /// The position that a negative one stands for.
  Time EndPosition() const;

  FileContext& context_;

  /// Held to put the active reader in place and to take it away, but not while it opens. The receiver is called under
  /// it.
  std::recursive_mutex openMutex_;
  CSRWComPtr<ISxReader> activeReader_;
  CSRWComPtr<ISxReader> openingReader_;  ///< The reader that Open is opening, which BreakOpen and Close reach.
  OpenBreaks breaks_;                    ///< Those of BreakOpen and Close.
  PlaybackThread playback_;

  std::mutex frameGetMutex_;  ///< Held while the second reader is chosen and opened.
  CSRWComPtr<ISxReader> frameGetReader_;
};

}  // namespace drevo
