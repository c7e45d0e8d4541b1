#include "media/ffmpeg/open_input.h"

#include <algorithm>
#include <future>
#include <new>
#include <optional>

#include "core/text/paths.h"
#include "media/ffmpeg/file_input.h"
#include "platform/os/file.h"
#include "platform/sync/clock.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr int kErrNoName = -1;
constexpr int kErrNotAFile = AVERROR(ENODEV);
constexpr int32_t kDefaultUrlWaitMs = 10'000;
constexpr std::string_view kLiveSuffix = " live=1";
constexpr char kRtmpLiveOption[] = "rtmp_live";
constexpr auto kUdpGrace = std::chrono::milliseconds(500);
/// How often a caller whose open runs on the pool looks whether it has been aborted, as FFmpeg itself does.
constexpr auto kAbortPollInterval = std::chrono::milliseconds(20);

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

/// Whether the open on the pool must be given up: at an abort, or half a second after the limit that FFmpeg may ignore.
bool WaitForOpen(const std::future<int>& result, const AVFormatContextFFM& holder, int64_t timeoutMs, bool graced) {
  const Deadline deadline = graced ? Deadline(std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)) + kUdpGrace)
                                   : OpenDeadline(timeoutMs);
  while (result.wait_for(std::min<Ticks>(deadline.Remaining(), kAbortPollInterval)) != std::future_status::ready) {
    if (holder.IsAborted() || deadline.HasPassed()) return false;
  }
  return true;
}

int OpenOnPool(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
               const Dictionary& options, int64_t timeoutMs, bool graced) {
  // Work that its caller leaves behind at its limit and at an abort owns the holder already: a second hand-over would
  // only add its two wakes to the open of a local file, which FFmpeg keeps to no limit of its own.
  if (!graced && RunsWorkLeftBehind()) return OpenFormatInput(holder, name, format, options, timeoutMs);
  holder.CloseInput();
  // The work owns all that it uses, since it may outlive this call.
  const ComPtr<AVFormatContextFFM> opener = AVFormatContextFFM::Create(holder.GetAbortFlag());
  const auto work = std::make_shared<std::packaged_task<int()>>(
      [=, url = std::u16string(name)] { return OpenFormatInput(*opener, url, format, options, timeoutMs); });
  std::future<int> result = work->get_future();
  // The pool fails only where it finds no memory for the work, or none for a thread to run it on.
  if (Failed(QueueWork([work] { (*work)(); }))) return AVERROR(ENOMEM);
  if (!WaitForOpen(result, holder, timeoutMs, graced)) {
    opener->GetInterrupt()->Cancel();
    return holder.IsAborted() ? AVERROR_EXIT : kErrOpenTimedOut;
  }
  holder.TakeInput(*opener);
  return result.get();
}

/// Gives the fresh context of `holder` our own I/O where FFmpeg would read the one local file that `url` names: 0, or
/// AVERROR(ENOMEM). Whatever is not one plain local file FFmpeg reads itself: a URL, a folder, a pipe, a "concat:"
/// name, whose protocol opens its parts below any context, and the names that a format takes for files that it opens
/// by name (numbered images), which the context opens as it opens any file that a file names (file_input.h).
/// Where the file does not open for us, FFmpeg's own open meets the same failure before it has set anything up, and
/// answers its code for it.
int UseFileInput(AVFormatContextFFM& holder, const std::string& url, const AVInputFormat* format) {
  const std::optional<std::string_view> path = FileProtocolPath(url);
  if (!path || !ReadsThroughContextIo(url.c_str(), format)) return 0;
  try {
    holder.ReadThroughFileInput(ToUtf16(*path));
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  return 0;
}

/// The path of a local name, which may be given as a "file:" URL.
std::optional<std::u16string_view> LocalPath(std::u16string_view name) {
  constexpr std::u16string_view kFileProtocol = u"file:";
  if (StartsWithNoCase(name, kFileProtocol)) return name.substr(kFileProtocol.size());
  if (IsUrl(name)) return std::nullopt;
  return name;
}

/// A local name that is a pipe or a device: FFmpeg would read it with calls that no abort reaches.
bool IsSpecialFile(std::u16string_view name) {
  const std::optional<std::u16string_view> path = LocalPath(name);
  const auto status = path ? GetFileStatus(*path) : std::nullopt;
  return status && status->isSpecial;
}

}  // namespace

int32_t OpenUrlLimitMs(const XMLNodePtr& options) { return Get(options, u"open_url.max_wait", kDefaultUrlWaitMs); }

Deadline OpenDeadline(int64_t timeoutMs) {
  return timeoutMs > 0 ? Deadline(std::chrono::milliseconds(timeoutMs)) : Deadline::Never();
}

int64_t RemainingMs(const Deadline& deadline) {
  if (deadline.IsNever()) return 0;
  return std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count(), 1);
}

int OpenFormatInput(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                    const Dictionary& options, int64_t timeoutMs) {
  holder.CloseInput();
  if (name.empty()) return kErrNoName;
  if (IsSpecialFile(name)) return kErrNotAFile;

  const Deadline deadline = OpenDeadline(timeoutMs);
  const std::optional<std::u16string_view> path = LocalPath(name);
  // Taken before any byte is read, so that a file written over during the open is found too.
  std::optional<FileSnapshot> finished = path && !IsGrowingLocalFile(*path) ? TakeFileSnapshot(*path) : std::nullopt;
  int result = AVERROR_EXIT;
  for (OpenAttempt& attempt : PlanAttempts(name, options)) {
    if (holder.IsAborted()) return AVERROR_EXIT;
    if (deadline.HasPassed()) break;
    result = holder.AllocContext();
    if (result >= 0) result = UseFileInput(holder, attempt.url, format);
    if (result >= 0) {
      result = holder.OpenAllocated(attempt.url.c_str(), format, attempt.options.Address(), RemainingMs(deadline));
    }
    if (result >= 0) {
      if (finished) holder.KeepToFile(std::move(*finished));
      break;
    }
  }
  return result;
}

int OpenInputWithTimeout(AVFormatContextFFM& holder, std::u16string_view name, const AVInputFormat* format,
                         const Dictionary& options, int64_t timeoutMs) {
  // A local file may lie on a mount that has stopped answering, whose calls no abort reaches either.
  if (!IsUrl(name) || StartsWithNoCase(name, u"file:"))
    return OpenOnPool(holder, name, format, options, timeoutMs, false);
  if (HasUrlScheme(name, u"udp")) return OpenOnPool(holder, name, format, options, timeoutMs, true);
  return OpenFormatInput(holder, name, format, options, timeoutMs);
}

}  // namespace drevo
