// The file object: the one class that a host creates.
#pragma once

#include "drevo/file.h"
#include "objects/file/legacy_mode.h"
#include "objects/file/reader_mode.h"
#include "objects/props_impl.h"
#include "platform/com/com_object.h"

namespace drevo {

/// The face of the module: it checks arguments, keeps exceptions in, and leaves the work to its mode and its packer.
/// ISxReader and IMProps2 belong to an aggregated reader. It and all its readers share one property tree.
class CCoDrevoFFM_I final : public ComObject<IDrevo, IMPropsOnlyImpl, IMPacker_I, IMReceiver_I> {
 public:
  // IDrevo
  HRESULT SetFileName(const char16_t* name, const char16_t* options) override;
  HRESULT GetFileName(BSTR* name) override;
  HRESULT GetDuration(double* unusedIn, double* unusedOut, double* seconds) override;
  HRESULT SetPosition(double seconds, double margin) override;
  HRESULT Play() override;
  HRESULT Stop() override;
  HRESULT GetState(uint32_t* state) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetFrameAt(double seconds, double margin, IPlatformObject** frame) override;

  // IMPacker_I
  HRESULT Open(IUnknown* receiver) override;
  HRESULT Close() override;
  HRESULT ConnectReceiver(IUnknown* receiver, int32_t silent) override;
  HRESULT GetFormat(VideoFormatDesc* video, AudioFormatDesc* audio) override;
  HRESULT GetState(uint32_t* state, IUnknown** receiver) override;
  HRESULT SetSenderInfo(int32_t packSingleInput, IUnknown* identity, IUnknown* source, const char16_t* name) override;
  HRESULT SetInputFormat(const char16_t* name, IUnknown* unused, const FormatDescriptor* format) override;

  // IMReceiver_I
  HRESULT ReceiveFrame(const char16_t* name, IUnknown* sender, IPlatformMediaFrame* frame) override;
  HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown* sender, uint32_t flags) override;
  HRESULT ReceiveReset(const char16_t* name, IUnknown* sender, uint32_t flag) override;

 private:
  HRESULT FinalConstruct() override;
  void FinalRelease() override;
  HRESULT QueryOtherInterface(const GUID& iid, void** object) override;
  ComPtr<IUnknown> GetPropsTarget() override { return readerMode_->ActiveReader(); }

  /// Chosen anew by every call, from the options.
  PlaybackMode& Mode() {
    if (context_->UsesReaders()) return *readerMode_;
    return *legacyMode_;
  }

  // All four are made by FinalConstruct, for they need the object's identity.
  std::optional<FileContext> context_;
  std::optional<ReaderMode> readerMode_;
  std::optional<LegacyMode> legacyMode_;
  ComPtr<IUnknown> innerReader_;  ///< The aggregated reader's own IUnknown; null when it could not be created.
};

}  // namespace drevo
