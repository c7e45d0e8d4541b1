#include "media/ffmpeg/open_input.h"

#include <algorithm>
#include <future>

#include "core/text/paths.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr int kErrNoName = -1;
constexpr int32_t kDefaultUrlWaitMs = 10'000;
constexpr std::string_view kLiveSuffix = " live=1";
constexpr char kRtmpLiveOption[] = "rtmp_live";
constexpr auto kUdpGrace = std::chrono::milliseconds(500);

struct OpenAttempt {
  std::string url;
  Dictionary options;
};

/// The tries for a name, in order.
std::vector<OpenAttempt> PlanAttempts(std::u16string_view name, const Dictionary& options) {
  OpenAttempt first{ToUtf8(name), options};
  std::ranges::replace(first.url, '\\', '/');
  if (!IsUrl(name)) return {first, {"file:" + ToUtf8(name), options}};
  if (!StartsWithNoCase(name, u"rtmp")) return {first};

  OpenAttempt live = first;
  live.options.Set(kRtmpLiveOption, "live");
  // FFmpeg would take the suffix for a part of the stream's name.
  if (const size_t suffix = live.url.find(kLiveSuffix); suffix != std::string::npos) {
    live.url.erase(suffix, kLiveSuffix.size());
    return {live};
  }
  const bool saysLive =
      first.url.find("live=1") != std::string::npos || ViewOf(options.Find(kRtmpLiveOption)) == "live";
  if (saysLive || !HasUrlScheme(name, u"rtmp")) return {first};
  return {first, live};
}

int OpenOnPool(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
               const Dictionary& options, int64_t timeoutMs) {
  holder.CloseInput();
  // The work owns all that it uses, since it may outlive this call.
  const ComPtr<AVFormatContextFFM> opener = AVFormatContextFFM::Create(holder.GetAbortFlag());
  const auto work = std::make_shared<std::packaged_task<int()>>(
      [=, url = std::u16string(name)] { return OpenFormatInput(*opener, url, format, options, timeoutMs); });
  std::future<int> result = work->get_future();

  const auto limit = std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)) + kUdpGrace;
  if (Failed(QueueWork([work] { (*work)(); })) || result.wait_for(limit) != std::future_status::ready) {
    opener->GetInterrupt()->Cancel();
    return AVERROR(EIO);
  }
  holder.TakeInput(*opener);
  return result.get();
}

}  // namespace

int32_t OpenUrlLimitMs(const XMLNodePtr& options) { return Get(options, u"open_url.max_wait", kDefaultUrlWaitMs); }

int OpenFormatInput(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                    const Dictionary& options, int64_t timeoutMs) {
  holder.CloseInput();
  if (name.empty()) return kErrNoName;

  int result = AVERROR_EXIT;
  for (OpenAttempt& attempt : PlanAttempts(name, options)) {
    if (holder.IsAborted()) return AVERROR_EXIT;
    result = holder.AllocContext();
    if (result >= 0) result = holder.OpenAllocated(attempt.url.c_str(), format, attempt.options.Address(), timeoutMs);
    if (result >= 0) break;
  }
  return result;
}

int OpenInputWithTimeout(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                         const Dictionary& options, int64_t timeoutMs) {
  const auto open = HasUrlScheme(name, u"udp") ? OpenOnPool : OpenFormatInput;
  return open(holder, name, format, options, timeoutMs);
}

}  // namespace drevo
