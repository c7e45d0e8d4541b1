/*
 * Implements the playback, packing and receiving interfaces of one COM object, mostly by passing
 * each call on. Playback goes to whatever `Mode()` returns, while connections and incoming frames
 * go to the packer and the receiver in `context_`, which both modes share. The reader interfaces
 * come from an aggregated inner object that works on the same properties. FinalConstruct makes the
 * context before the modes that refer to it, and FinalRelease closes the modes before it lets the
 * inner reader go.
 */
#include "objects/file/file_object.h"

#include <cmath>

#include "media/ffmpeg/startup.h"
#include "objects/option_defaults.h"
#include "objects/reader/sx_reader.h"
#include "props/attribute_text.h"
#include "props/option_fit.h"

namespace drevo {

HRESULT CCoDrevoFFM_I::FinalConstruct() {
  context_.emplace(ControllingUnknown(), PropsRoot());
  readerMode_.emplace(*context_);
  legacyMode_.emplace(*context_, context_->receiver, static_cast<IMReceiver_I*>(this), static_cast<IMPacker_I*>(this));
  PublishFileDefaults(PropsRoot());
  InitMediaLibrariesOnce();
  // The host has only the aggregated reader's BreakWait, which must end the object's own open too. Without the reader
  // the object would lack its interfaces, so it is not made.
  return CreateComObject<CCoSxReader>(ControllingUnknown(), IUnknown::kIid, innerReader_.PutVoid(), PropsRoot(),
                                      ReaderKind::kAggregated, std::function<void()>([this] {
                                        // Both are told, as the callback does not know which of
                                        // them is opening.
                                        readerMode_->BreakOpen();
                                        legacyMode_->BreakOpen();
                                      }));
}

void CCoDrevoFFM_I::FinalRelease() {
  // Empty when FinalConstruct did not get as far as making it.
  if (readerMode_) {
    Guarded([&] {
      readerMode_->Close();
      legacyMode_->Close();
      context_->receiver.Clear();
      return S_OK;
    });
  }
  // Last, because its callback reaches into both modes.
  innerReader_.Reset();
}

HRESULT CCoDrevoFFM_I::QueryOtherInterface(const GUID& iid, void** object) {
  // Just these three are passed on; any other interface that arrives here is refused, and so are
  // these while there is no inner reader.
  const bool delegated = iid == ISxReader::kIid || iid == ISxSource::kIid || iid == IMProps2::kIid;
  return delegated && innerReader_ ? innerReader_->QueryInterface(iid, object) : E_NOINTERFACE;
}

// IDrevo

HRESULT CCoDrevoFFM_I::SetFileName(const char16_t* name, const char16_t* options) {
  return Guarded([&] {
    // Checked before anything is closed or changed, so options that do not fit leave the object as
    // it was.
    if (!FitsOptionsText(PropsRoot(), ViewOf(options))) return E_INVALIDARG;
    return legacyMode_->WhileClosed([&] {
      ParseAttributes(PropsRoot(), ViewOf(options));
      // A null name means no file at all and is kept apart from an empty one; GetFileName gives
      // null back for it.
      context_->SetFileName(name ? std::optional<std::u16string>(name) : std::nullopt);
    });
  });
}

HRESULT CCoDrevoFFM_I::GetFileName(BSTR* name) {
  if (!name) return E_POINTER;
  return Guarded([&] {
    const auto text = context_->GetFileName();
    *name = text ? Bstr(*text).Detach() : nullptr;
    return S_OK;
  });
}

HRESULT CCoDrevoFFM_I::GetDuration(double* /*unusedIn*/, double* /*unusedOut*/, double* seconds) {
  if (!seconds) return E_POINTER;
  return Guarded([&] { return Mode().GetDuration(*seconds); });
}

HRESULT CCoDrevoFFM_I::SetPosition(double seconds, double margin) {
  if (!std::isfinite(seconds) || !std::isfinite(margin)) return E_INVALIDARG;
  // The sign of the margin does not matter: -0.5 acts as 0.5. A live source has no position to go
  // to.
  return Guarded([&] { return context_->IsLive() ? kErrNotSupported : Mode().SetPosition(seconds, std::abs(margin)); });
}

HRESULT CCoDrevoFFM_I::Play() {
  return Guarded([&] { return Mode().Play(); });
}

HRESULT CCoDrevoFFM_I::Stop() {
  return Guarded([&] { return Mode().Stop(); });
}

HRESULT CCoDrevoFFM_I::GetState(uint32_t* state) {
  if (!state) return E_POINTER;
  return Guarded([&] {
    // With readers there is nothing to ask. Otherwise a failure of the legacy mode is returned and
    // `state` stays untouched; any success is reported as running.
    if (!context_->UsesReaders()) {
      if (const HRESULT result = legacyMode_->GetState(); Failed(result)) return result;
    }
    *state = kStateRunning;
    return S_OK;
  });
}

HRESULT CCoDrevoFFM_I::SetRate(double rate) {
  // Written as a negation so that NaN, for which every comparison is false, is refused too.
  // Negative rates pass down to -kMaxRate.
  if (!(std::abs(rate) <= kMaxRate)) return E_INVALIDARG;
  return Guarded([&] { return Mode().SetRate(rate); });
}

HRESULT CCoDrevoFFM_I::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = context_->rate;
  return S_OK;
}

HRESULT CCoDrevoFFM_I::GetFrameAt(double seconds, double margin, IPlatformObject** frame) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  return Guarded([&] {
    if (context_->IsLive() || Get(PropsRoot(), u"frameget.disabled", false)) return kErrNotSupported;
    // Holds the reference until Detach hands it to the caller, who must release it. The caller's
    // pointer was cleared above, so it is null on an early return.
    ComPtr<IPlatformObject> still;
    const HRESULT result = Mode().GetFrameAt(seconds, margin, still);
    *frame = still.Detach();
    return result;
  });
}

// IMPacker_I

HRESULT CCoDrevoFFM_I::Open(IUnknown* receiver) {
  return Guarded([&] {
    const HRESULT result = Mode().Open(receiver);
    // Only for S_OK: a success such as S_FALSE does not count as a fresh open.
    if (result == S_OK) context_->receiver.OnOpen();
    return result;
  });
}

HRESULT CCoDrevoFFM_I::Close() {
  return Guarded([&] {
    // The mode is closed before the receiver is cleared, in the same order as in FinalRelease.
    Mode().Close();
    context_->receiver.Clear();
    return S_OK;
  });
}

HRESULT CCoDrevoFFM_I::ConnectReceiver(IUnknown* receiver, int32_t silent) {
  return Guarded([&] { return context_->packer.ConnectReceiver(receiver, silent != 0); });
}

HRESULT CCoDrevoFFM_I::GetFormat(VideoFormatDesc* video, AudioFormatDesc* audio) {
  return Guarded([&] {
    // Filled first and copied afterwards, so a failure leaves the caller's structures alone.
    // Either pointer may be null when only the other format is wanted.
    FormatDescriptor format;
    if (const HRESULT result = Mode().GetFormat(format); Failed(result)) return result;
    if (video) *video = format.video;
    if (audio) *audio = format.audio;
    return S_OK;
  });
}

HRESULT CCoDrevoFFM_I::GetState(uint32_t* state, IUnknown** receiver) {
  return Guarded([&] { return context_->packer.GetState(state, receiver); });
}

HRESULT CCoDrevoFFM_I::SetSenderInfo(int32_t packSingleInput, IUnknown* identity, IUnknown* source,
                                     const char16_t* name) {
  return Guarded([&] {
    // Any value but 0 counts as true, as with `silent` in ConnectReceiver.
    context_->packer.SetSenderInfo(packSingleInput != 0, identity, source, ViewOf(name));
    return S_OK;
  });
}

HRESULT CCoDrevoFFM_I::SetInputFormat(const char16_t* name, IUnknown* /*unused*/, const FormatDescriptor* format) {
  return Guarded([&] { return context_->receiver.SetInputFormat(name, format); });
}

// IMReceiver_I

HRESULT CCoDrevoFFM_I::ReceiveFrame(const char16_t* name, IUnknown* sender, IPlatformMediaFrame* frame) {
  // Incoming frames, ends and resets bypass `Mode()` and go straight to the shared receiver,
  // whichever mode is in use.
  return Guarded([&] { return context_->receiver.ReceiveFrame(name, sender, frame); });
}

HRESULT CCoDrevoFFM_I::ReceiveStreamEnd(const char16_t* name, IUnknown* sender, uint32_t flags) {
  return Guarded([&] { return context_->receiver.ReceiveStreamEnd(name, sender, flags); });
}

HRESULT CCoDrevoFFM_I::ReceiveReset(const char16_t* name, IUnknown* sender, uint32_t flag) {
  return Guarded([&] { return context_->receiver.ReceiveReset(name, sender, flag); });
}

}  // namespace drevo
