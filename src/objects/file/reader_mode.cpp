#include "objects/file/reader_mode.h"

#include "core/time/seconds.h"
#include "objects/reader/sx_reader.h"

namespace drevo {
namespace {

constexpr double kUnknownDuration = 3600;
constexpr double kRateTolerance = 0.001;

/// Nothing for a reader that has no source open.
std::optional<std::u16string> NameOf(const ComPtr<ISxReader>& reader) {
  Bstr name;
  if (!reader || Failed(reader->GetFileName(name.Put()))) return std::nullopt;
  return std::u16string(name.View());
}

/// Gives an option its value back, or its absence, at the end of a scope.
class KeptOption {
 public:
  KeptOption(XMLNodePtr options, std::u16string_view name)
      : options_(std::move(options)), name_(name), value_(TryGet<std::u16string>(options_, name)) {}
  ~KeptOption() {
    Guarded([this] { return (value_ ? Set(options_, name_, *value_) : RemoveAttr(options_, name_)) ? S_OK : S_FALSE; });
  }

 private:
  const XMLNodePtr options_;
  const std::u16string_view name_;
  const std::optional<std::u16string> value_;
};

}  // namespace

HRESULT ReaderMode::OpenReader(const std::u16string& name, const char16_t* options, ComPtr<ISxReader>& reader) const {
  reader = MakeComObject<CCoSxReader>(context_.options, ReaderKind::kInternal);
  return reader->Open(name.c_str(), options);
}

HRESULT ReaderMode::Open(IUnknown* receiver) {
  const OpenBreaks::Ticket breaksBefore = breaks_.Take();
  if (ActiveReader()) return S_FALSE;
  const auto name = context_.GetFileName();
  if (!name) return kErrWrongState;
  ComPtr<ISxReader> reader = MakeComObject<CCoSxReader>(context_.options, ReaderKind::kInternal);
  // In this order, so that a break either finds the reader or is seen here.
  openingReader_.Assign(reader);
  const HRESULT opened = breaks_.CameSince(breaksBefore) ? E_ABORT : reader->Open(name->c_str(), nullptr);
  openingReader_.Reset();
  if (Failed(opened)) return opened;

  const std::scoped_lock lock(openMutex_);
  if (ActiveReader()) return S_FALSE;
  GetOrCreateNode(context_.options, u"info");
  context_.packer.SetSenderInfo(true, nullptr, nullptr, *name);
  if (const HRESULT result = playback_.Start(reader); Failed(result)) return result;
  // Until the packer is open a frame would be lost, and from then on the receiver may call Play.
  context_.packer.Open(nullptr);
  activeReader_.Assign(std::move(reader));
  if (receiver) context_.packer.ConnectReceiver(receiver, false);
  return S_OK;
}

void ReaderMode::BreakOpen() {
  breaks_.Count();
  if (const ComPtr<ISxReader> reader = openingReader_.Get()) reader->BreakWait();
}

void ReaderMode::Close() {
  breaks_.Count();
  if (const ComPtr<ISxReader> reader = openingReader_.Get()) reader->Close();
  if (const ComPtr<ISxReader> reader = frameGetReader_.Detach()) reader->Close();

  const std::scoped_lock lock(openMutex_);
  if (const ComPtr<ISxReader> reader = activeReader_.Detach()) {
    playback_.Finish(*reader);
    reader->Close();
  }
}

HRESULT ReaderMode::Play() {
  if (!ActiveReader()) return kErrWrongState;
  playback_.Play();
  return S_OK;
}

HRESULT ReaderMode::Stop() {
  if (!ActiveReader()) return kErrWrongState;
  playback_.Pause();
  return S_OK;
}

Time ReaderMode::EndPosition() const {
  const ComPtr<ISxReader> reader = ActiveReader();
  double recorded = 0;
  const bool growing = reader && Get(context_.options, u"info::play_while_rec", false);
  return growing && reader->GetDuration(&recorded) == S_OK ? SecondsToTime(recorded) : kFarthestTime;
}

HRESULT ReaderMode::SetPosition(double seconds, double /*margin*/) {
  const Time position = seconds < 0 ? EndPosition() : SecondsToTime(seconds);
  if (playback_.IsPlaying()) return playback_.Jump(position);

  // Fetching the frame now takes the reader there, so that Play starts at once.
  if (const ComPtr<ISxReader> reader = ActiveReader(); playback_.Cue(position) && reader) {
    ComPtr<IUnknown> frame;
    reader->GetFrameAtTime(TimeToSeconds(position), kWaitForever, frame.Put(), nullptr);
  }
  return S_OK;
}

HRESULT ReaderMode::SetRate(double rate) {
  if (!ActiveReader()) {
    if (context_.IsLive()) return kErrNotSupported;
    if (std::abs(context_.rate - rate) < kRateTolerance) return S_FALSE;
  }
  context_.rate = rate;
  playback_.OnRateChanged();
  return S_OK;
}

HRESULT ReaderMode::GetDuration(double& seconds) {
  const ComPtr<ISxReader> reader = ActiveReader();
  if (!reader) return S_OK;
  double duration = 0;
  if (const HRESULT result = reader->GetDuration(&duration); Failed(result)) return result;
  seconds = duration > 0 ? duration : kUnknownDuration;
  return S_OK;
}

HRESULT ReaderMode::GetFormat(FormatDescriptor& format) {
  if (const ComPtr<ISxReader> reader = ActiveReader()) reader->GetFormat(&format);
  return S_OK;
}

HRESULT ReaderMode::ProvideFrameGetReader(ComPtr<ISxReader>& reader) {
  const std::scoped_lock lock(frameGetMutex_);
  const auto name = context_.GetFileName();
  reader = frameGetReader_.Get();
  // While a source plays, a new name counts only from the next Open.
  if (const auto opened = NameOf(reader); opened && (opened == name || opened == NameOf(ActiveReader()))) return S_OK;
  if (!name) return kErrFileNotFound;

  // A pattern names no file, so this reader loads no captions; the others, which share the option, still must.
  const KeptOption captionFile(context_.options, u"force_cc_file");
  const HRESULT result = OpenReader(*name, u"force_cc_file='*.scc'", reader);
  if (Succeeded(result)) frameGetReader_.Assign(reader);
  return result;
}

HRESULT ReaderMode::GetFrameAt(double seconds, double /*margin*/, ComPtr<IPlatformObject>& frame) {
  ComPtr<ISxReader> reader;
  ComPtr<IUnknown> object;
  HRESULT result = ProvideFrameGetReader(reader);
  if (Succeeded(result))
    result = reader->GetFrameAtTime(seconds, context_.StillWait().count() * kMillisecond, object.Put(), u"direct=true");
  if (Failed(result)) return result;

  const ComPtr<IPlatformFrame> fetched = object.As<IPlatformFrame>();
  ComPtr<IPlatformFrame> clone;
  result = fetched ? fetched->Clone(clone.Put(), kCloneSharedPicture, kFourccARGB32) : E_UNEXPECTED;
  return Failed(result) ? result : clone->QueryInterface(IPlatformObject::kIid, frame.PutVoid());
}

}  // namespace drevo
