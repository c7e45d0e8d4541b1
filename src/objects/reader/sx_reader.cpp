#include "objects/reader/sx_reader.h"

#include "core/text/paths.h"
#include "media/format/frame_duration.h"
#include "media/format/video_format.h"
#include "objects/option_defaults.h"
#include "objects/reader/engine_source.h"
#include "objects/reader/inner_source.h"
#include "objects/reader/server_source.h"
#include "objects/reader/statistics.h"
#include "platform/os/process.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "props/option_fit.h"

namespace drevo {
namespace {

constexpr std::u16string_view kOpenAsync = u"network.open_async";

/// Set to any value, it opens the source again on the calling thread.
constexpr std::u16string_view kReloadFile = u"_reload_file_";
constexpr std::u16string_view kReloadingOptions[] = {kReloadFile,         u"audio_track",    u"video_track",
                                                     u"ts_program",       u"external_audio", u"external_audio.1",
                                                     u"external_audio.2", u"force_cc_file",  u"external_audio_offset"};

/// Keeps an output frame that starts a rounding error before a source frame from getting the one before.
constexpr double kIndexSlack = 3 * kMillisecond;

bool NamesSender(const char16_t* name) { return HasUrlScheme(ViewOf(name), u"vn"); }

std::u16string NameOf(ReaderSource& source) {
  std::u16string name;
  source.GetFileName(name);
  return name;
}

}  // namespace

CCoSxReader::CCoSxReader(XMLNodePtr sharedOptions, ReaderKind kind, std::function<void()> alsoBreaks)
    : kind_(kind), alsoBreaks_(std::move(alsoBreaks)) {
  // The senders read the reader's own defaults, but the host asks the tree that the reader shares, if any, what an
  // option means: declaring them all on the own tree too took a third of the time of creating a file object.
  PublishReaderDefaults(PropsRoot(), sharedOptions ? OptionDeclarations::kLeftOut : OptionDeclarations::kDeclared);
  SetSendersOptions(PropsRoot());
  SetPropsRoot(std::move(sharedOptions));
}

// Opening and closing.

HRESULT CCoSxReader::Open(const char16_t* name, const char16_t* options) {
  const OpenBreaks::Ticket breaksBefore = breaks_.Take();
  return Guarded([&] {
    if (!FitsOptionsText(PropsRoot(), ViewOf(options))) return E_INVALIDARG;
    ParseAttributes(PropsRoot(), ViewOf(options));
    if (const double fps = Get(PropsRoot(), u"override_fps", 0.0); fps != 0 && !IsPlausibleFrameRate(fps)) {
      return E_INVALIDARG;
    }
    if (!NamesSender(name) && IsExternalProcessWanted()) {
      return OpenInServer(ViewOf(name), ViewOf(options), breaksBefore);
    }
    ReleaseServer();
    if (!NamesSender(name) && IsUrl(ViewOf(name)) && Get(PropsRoot(), kOpenAsync, false)) {
      return OpenInBackground(name, breaksBefore);
    }

    ComPtr<ReaderSource> source;
    const HRESULT result = OpenSource(name, options, breaksBefore, source);
    if (Failed(result)) return result;
    const std::scoped_lock lock(changeMutex_);
    connector_.Stop();
    Adopt(std::move(source));
    return result;
  });
}

bool CCoSxReader::IsExternalProcessWanted() const {
  const XMLNodePtr options = PropsRoot();
  return kind_ != ReaderKind::kInternal && Get(options, kExternalProcess, false) && !Get(options, kIsServer, false);
}

HRESULT CCoSxReader::OpenInServer(std::u16string_view name, std::u16string_view options,
                                  OpenBreaks::Ticket breaksBefore) {
  BreakCalls();
  CloseSource();
  const auto server =
      MakeCounted<ServerSource>(PropsRoot(), ServerSource::Target{std::u16string(name), std::u16string(options)});
  {
    // It is the source from the start, so that Close can end its open and no other server starts meanwhile.
    const std::scoped_lock lock(changeMutex_);
    connector_.Stop();
    Adopt(server);
  }
  // Every break that reaches the server's source before its open ends is meant for that open.
  const HRESULT result = breaks_.CameSince(breaksBefore) ? E_ABORT : server->Open();
  const std::scoped_lock lock(changeMutex_);
  if (Failed(result) && source_.Get().Get() == server.Get()) Adopt(nullptr);
  return result;
}

void CCoSxReader::ReleaseServer() {
  const std::scoped_lock lock(changeMutex_);
  if (const ComPtr<ReaderSource> source = source_.Get(); source && source->AsServer()) Adopt(nullptr);
}

HRESULT CCoSxReader::OpenSource(const char16_t* name, const char16_t* options, OpenBreaks::Ticket breaksBefore,
                                ComPtr<ReaderSource>& source) {
  if (NamesSender(name)) {
    // Reachable from the start, so that BreakWait and Close end the open of a sender that hangs.
    const ComPtr<InnerSource> sink = MakeSinkSource(PropsRoot());
    const HRESULT result = OpenWhereBreaksReach(sink, breaksBefore, [&] { return sink->Open(name); });
    if (Succeeded(result)) source = sink;
    return result;
  }
  if (HasFileExtension(ViewOf(name), u".sbe")) {
    // The platform's reader, where there is one, is reachable from the start, as any other source.
    ComPtr<InnerSource> platform;
    HRESULT result = MakeSbeSource(platform);
    if (Succeeded(result)) {
      result = OpenWhereBreaksReach(platform, breaksBefore, [&] { return platform->OpenSbe(name, options); });
    }
    if (result == E_ABORT) return result;
    if (Succeeded(result)) {
      Set(PropsRoot(), u"info::play_while_rec", result == S_OK);
      source = platform;
      return result;
    }
  }
  const auto engine = MakeCounted<EngineSource>(ViewOf(name), PropsRoot());
  source = engine;
  return OpenWhereBreaksReach(engine, breaksBefore, [&] { return engine->Open(); });
}

template <class Opening>
HRESULT CCoSxReader::OpenWhereBreaksReach(const ComPtr<ReaderSource>& source, OpenBreaks::Ticket breaksBefore,
                                          Opening open) {
  // In this order, so that a break either finds the source or is seen here.
  opening_.Assign(source);
  const HRESULT result = breaks_.CameSince(breaksBefore) ? E_ABORT : open();
  opening_.Reset();
  return result;
}

HRESULT CCoSxReader::OpenInBackground(std::u16string_view url, OpenBreaks::Ticket breaksBefore) {
  const std::scoped_lock lock(changeMutex_);
  if (connector_.IsConnecting()) return kErrBusy;
  const XMLNodePtr options = PropsRoot();
  Set(options, u"buffer.min", Get(options, u"network.buffer_min", 1.0));
  Set(options, u"buffer.max", Get(options, u"network.buffer_max", 10.0));
  if (const HRESULT result = connector_.Start({std::u16string(url), options, source_.Get()}); Failed(result)) {
    return result;
  }
  // A break either finds the connector running, or came before and is seen here.
  if (!breaks_.CameSince(breaksBefore)) return S_OK;
  connector_.Stop();
  return E_ABORT;
}

HRESULT CCoSxReader::Reload(const ComPtr<ReaderSource>& engine) {
  const auto successor = MakeCounted<EngineSource>(NameOf(*engine), PropsRoot());
  const FrameTimeRecord position = engine->GetPositionInfo();
  const HRESULT result = successor->Open(engine, &position);
  if (Failed(result)) return result;

  const std::scoped_lock lock(changeMutex_);
  // The host may have closed the reader meanwhile, or opened something else.
  if (source_.Get() != engine) return S_FALSE;
  connector_.Stop();
  Adopt(successor);
  return result;
}

bool CCoSxReader::Reconnect(const ComPtr<ReaderSource>& engine) {
  const std::scoped_lock lock(changeMutex_);
  return !connector_.IsConnecting() && source_.Get() == engine &&
         Succeeded(connector_.Start({NameOf(*engine), PropsRoot(), engine, engine->GetPositionInfo()}));
}

void CCoSxReader::Adopt(ComPtr<ReaderSource> source) {
  // The source given up may be held by a read that hangs, as a Close finds it.
  if (const ComPtr<ReaderSource> before = source_.Exchange(std::move(source))) before->CloseWithoutWaiting();
}

HRESULT CCoSxReader::BreakWait() {
  breaks_.Count();
  return Guarded([&] { return BreakCalls(); });
}

HRESULT CCoSxReader::Close() {
  breaks_.Count();
  return Guarded([&] {
    BreakCalls();
    CloseSource();
    return S_OK;
  });
}

HRESULT CCoSxReader::BreakCalls() {
  connector_.Cancel();
  if (alsoBreaks_) alsoBreaks_();
  if (const ComPtr<ReaderSource> opening = opening_.Get()) opening->BreakWait();
  return AskSource(S_OK, [](const auto& source) { return source->BreakWait(); });
}

void CCoSxReader::CloseSource() {
  const std::scoped_lock lock(changeMutex_);
  connector_.Stop();
  if (const ComPtr<ReaderSource> source = source_.Detach()) source->CloseWithoutWaiting();
  externalAccess_.Revoke();
  WritePlaybackStatistics(GetStatisticsNode(PropsRoot()));
}

HRESULT CCoSxReader::RegisterForExternalAccess(bool publish) {
  const std::scoped_lock lock(changeMutex_);
  externalAccess_.Revoke();
  if (!publish) return S_OK;
  ISxReader* const self = this;
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self));
  return externalAccess_.Register(
      SenderNamePrefix(PropsRoot()) + FormatWide(" [PID=0x%08X, Ptr=0x%08X]", CurrentProcessId(), address), self);
}

// Asking the source.

template <class Ask>
HRESULT CCoSxReader::AskSource(HRESULT withoutSource, Ask ask) {
  HRESULT result = withoutSource;
  for (ComPtr<ReaderSource> source = source_.Get(); source;) {
    result = ask(source);
    const ComPtr<ReaderSource> asked = std::exchange(source, source_.Get());
    if (Succeeded(result) || source == asked) break;
  }
  return result;
}

HRESULT CCoSxReader::GetFormat(FormatDescriptor* format) {
  if (!format) return E_POINTER;
  return Guarded([&] {
    if (connector_.IsConnecting()) connector_.WaitState().GetFormat(*format);
    const HRESULT result = AskSource(S_OK, [&](const auto& source) { return source->GetFormat(*format); });
    return result == kErrNothingOpen ? S_OK : result;
  });
}

HRESULT CCoSxReader::GetDuration(double* seconds) {
  if (!seconds) return E_POINTER;
  return Guarded(
      [&] { return AskSource(kErrNothingOpen, [&](const auto& source) { return source->GetDuration(*seconds); }); });
}

HRESULT CCoSxReader::GetFileName(BSTR* name) {
  if (!name) return E_POINTER;
  return Guarded([&] {
    std::u16string text;
    const HRESULT result = AskSource(kErrNothingOpen, [&](const auto& source) { return source->GetFileName(text); });
    if (Succeeded(result)) StoreText(name, text);
    return result;
  });
}

// Frames.

HRESULT CCoSxReader::SourceFrameGet(FrameQuery query, ComPtr<IPlatformFrame>& frame) {
  const ComPtr<ReaderSource> source = source_.Get();
  // The reader in the server does that itself.
  if (!source || !source->AsServer()) query.index = ToSourceIndex(query);
  if (source && !source->IsEngine()) return source->GetFrame(query, frame);
  // A frame that the engine gave, and the request then failed or threw after it, as memory that ran out may make it,
  // never reached the host: the next frame follows the one before it.
  struct Undelivered {
    ComPtr<ReaderSource> engine;
    bool taken = false;  ///< The engine gave a frame.
    ~Undelivered() {
      if (engine && taken) engine->ForgetLastDelivery();
    }
  } undelivered{source};
  const HRESULT result = pipeline_.Run(
      std::move(query), PropsRoot(),
      [&](const FrameQuery& part, ComPtr<IPlatformFrame>& fetched) {
        const HRESULT got = GetEngineFrame(part, fetched);
        undelivered.taken = undelivered.taken || Succeeded(got);
        return got;
      },
      frame);
  if (Succeeded(result)) undelivered.engine.Reset();
  return result;
}

int32_t CCoSxReader::ToSourceIndex(const FrameQuery& query) {
  if (query.index < 0 || !query.format || !Get(PropsRoot(), u"frame_get_by_index.use_output_fps", false)) {
    return query.index;
  }
  VideoFormatDesc requested = query.format->video;
  NormalizeVideoProps(requested, false);
  FormatDescriptor own;
  GetFormat(&own);
  const double outputDuration = FrameRateToExactDuration(requested.rate, 0);
  const double sourceDuration = FrameRateToExactDuration(own.video.rate, 0);
  if (outputDuration <= 0 || sourceDuration <= 0) return query.index;
  return static_cast<int32_t>(
      std::min<double>((query.index * outputDuration + kIndexSlack) / sourceDuration, INT32_MAX));
}

HRESULT CCoSxReader::GetEngineFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) {
  NetworkWaitState& waitState = connector_.WaitState();
  if (connector_.IsConnecting()) return waitState.NextFrame(frame);

  const Deadline deadline = query.wait < 1 ? Deadline::Never() : Deadline(Ticks(query.wait));
  return AskSource(kErrNothingOpen, [&](const ComPtr<ReaderSource>& engine) {
    FrameQuery rest = query;
    if (!deadline.IsNever()) rest.wait = std::max<Time>(deadline.Remaining().count(), 1);
    const HRESULT result = engine->GetFrame(rest, frame);
    if (frame) waitState.RememberFrame(*frame);
    if (Succeeded(result) || !IsConnectionLost(NameOf(*engine), result) ||
        !Get(PropsRoot(), u"network.reconnect", false)) {
      return result;
    }
    if (!Reconnect(engine)) return kErrConnectionLost;
    // The frame asked for is the one that the new connection brings, once it is there: the broken one's last frame
    // would pass for the end of the source. A failure here sends the request on to the new source; where there is
    // none, because the new stream broke off before that frame too, the stream has broken there for good.
    frame.Reset();
    if (!connector_.WaitUntilSettled(deadline)) return kErrTimeout;
    return source_.Get() == engine && !connector_.HasGivenUp() ? E_ABORT : kErrConnectionLost;
  });
}

// Options.

ComPtr<IUnknown> CCoSxReader::GetPropsTarget() {
  const ComPtr<ReaderSource> source = source_.Get();
  return source ? source->GetPropsTarget() : nullptr;
}

ComPtr<IMProps2> CCoSxReader::GetServerProps(std::u16string_view name) {
  if (EqualsNoCase(name, kExternalProcess) || EqualsNoCase(name, kServerProcessId)) return nullptr;
  if (!source_.Get() && IsExternalProcessWanted()) {
    const std::scoped_lock lock(changeMutex_);
    if (!connector_.IsConnecting() && !source_.Get()) Adopt(MakeCounted<ServerSource>(PropsRoot(), std::nullopt));
  }
  const ComPtr<ReaderSource> source = source_.Get();
  return source && source->AsServer() ? source->AsServer()->GetProps() : nullptr;
}

HRESULT CCoSxReader::OnPropertyChanged(std::u16string_view name, std::u16string_view value) {
  const ComPtr<ReaderSource> source = source_.Get();
  if (!source || !source->IsEngine()) return S_OK;
  if (StartsWithNoCase(name, u"time_offset.audio")) source->SetOption(name, value);
  if (!IsNameInList(kReloadingOptions, name)) return S_OK;

  const bool inBackground = IsUrl(NameOf(*source)) && Get(PropsRoot(), kOpenAsync, false);
  if (!inBackground || EqualsNoCase(name, kReloadFile)) return Reload(source);
  if (connector_.IsConnecting()) return kErrBusy;
  return QueueWork([self = ComPtr(this)] { Guarded([&] { return self->OnPropertyChanged(kReloadFile, {}); }); });
}

}  // namespace drevo
