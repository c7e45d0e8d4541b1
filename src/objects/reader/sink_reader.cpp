#include "objects/reader/sink_reader.h"

#include "core/text/paths.h"
#include "media/format/video_format.h"
#include "objects/reader/output_options.h"
#include "objects/reader/senders.h"
#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr Time kFirstFrameWait = 100 * kMillisecond;
constexpr int kMaxAttempts = 11;
constexpr auto kPauseBetweenAttempts = 10ms;

}  // namespace

HRESULT CCoSxSinkReader::Open(const char16_t* name, const char16_t* options) {
  return Guarded([&] {
    const std::optional<UrlParts> url = ParseUrlScheme(ViewOf(name));
    if (!url || (url->scheme != u"vn" && url->scheme != u"vantic")) return E_INVALIDARG;
    Connection next{.name = name};
    if (const HRESULT result = ConnectToNamedSender(url->rest, PropsRoot(), next.sender); Failed(result)) return result;

    ComPtr<IPlatformFrame> first;
    FetchSenderFrame(*next.sender, next.readerId, first, kFirstFrameWait, nullptr);
    if (first) first->GetFormat(&next.format, nullptr);
    ParseAttributes(PropsRoot(), ViewOf(options));
    DisconnectSender(std::move(next));
    return S_OK;
  });
}

HRESULT CCoSxSinkReader::Close() {
  return Guarded([&] {
    DisconnectSender({});
    return S_OK;
  });
}

void CCoSxSinkReader::DisconnectSender(Connection next) {
  std::unique_lock lock(mutex_);
  Connection before = std::exchange(connection_, std::move(next));
  lock.unlock();
  ComPtr<IPlatformFrame> none;
  if (before.readerId != 0) FetchSenderFrame(*before.sender, before.readerId, none, kWaitForever, kRemoveReader);
}

CCoSxSinkReader::Connection CCoSxSinkReader::Current() {
  const std::scoped_lock lock(mutex_);
  return connection_;
}

HRESULT CCoSxSinkReader::GetFormat(FormatDescriptor* format) {
  if (!format) return E_POINTER;
  const std::scoped_lock lock(mutex_);
  *format = connection_.format;
  return S_OK;
}

HRESULT CCoSxSinkReader::GetDuration(double* seconds) {
  if (seconds) *seconds = 0;
  return S_FALSE;
}

HRESULT CCoSxSinkReader::GetFileName(BSTR* name) {
  if (!name) return E_POINTER;
  return Guarded([&] {
    const Connection current = Current();
    *name = current.sender ? Bstr(current.name).Detach() : nullptr;
    return S_OK;
  });
}

HRESULT CCoSxSinkReader::SourceFrameGet(FrameQuery query, ComPtr<IPlatformFrame>& frame) {
  return pipeline_.Run(std::move(query), PropsRoot(), std::bind_front(&CCoSxSinkReader::SinkFetchFrame, this), frame);
}

HRESULT CCoSxSinkReader::SinkFetchFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) {
  for (int attempt = 1;; ++attempt) {
    Connection used = Current();
    if (!used.sender) return kErrNothingOpen;
    const bool known = used.readerId != 0;
    HRESULT result = FetchSenderFrame(*used.sender, used.readerId, frame, query.wait, query.hintsText);
    if (result == kErrNotFound && known) {
      used.readerId = 0;
      result = FetchSenderFrame(*used.sender, used.readerId, frame, query.wait, query.hintsText);
    }
    // The format as the pipeline is about to relabel it.
    if (frame && Succeeded(frame->GetFormat(&used.format, nullptr))) {
      ApplyVideoPropsOverride(used.format.video, ReadOutputVideoFormat(PropsRoot()));
    }
    if (const std::scoped_lock lock(mutex_); connection_.sender == used.sender) {
      connection_.readerId = used.readerId;
      connection_.format = used.format;
    }
    if (Succeeded(result) || attempt == kMaxAttempts) return result;
    SleepFor(kPauseBetweenAttempts);
  }
}

}  // namespace drevo
