#include "objects/reader/sink_reader.h"

#include <condition_variable>
#include <functional>
#include <optional>

#include "core/text/paths.h"
#include "media/ffmpeg/open_input.h"
#include "media/format/video_format.h"
#include "objects/reader/output_options.h"
#include "objects/reader/senders.h"
#include "objects/remote/proxy.h"
#include "platform/sync/clock.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

constexpr Time kFirstFrameWait = 100 * kMillisecond;
constexpr int kMaxAttempts = 11;
constexpr auto kPauseBetweenAttempts = 10ms;
/// A reply takes its time to come even where the sender answers at once: a wait for one is never shorter.
constexpr auto kLeastReplyWait = 100ms;
/// How long a Close waits for the sender to forget this reader; a sender that hangs is not waited for longer.
constexpr Time kRemoveWait = 500 * kMillisecond;

/// What a request to a sender brought back.
struct Reply {
  HRESULT result = E_PENDING;
  uint64_t readerId = 0;
  ComPtr<IPlatformFrame> frame;
  bool givenUp = false;  ///< No answer came in time, or the wait was broken off.
};

/// FetchSenderFrame on the pool, waited for until `deadline`, or the least wait for a reply where that is later, or
/// until `broken` answers true: then kErrTimeout or E_ABORT, and the call is cut off, so that the work does not wait
/// on for a sender that hangs, however long the request would have waited. The work owns all that it uses.
Reply AskOnPool(ComPtr<IUnknown> sender, uint64_t readerId, Time wait, const char16_t* hints, Deadline deadline,
                const std::function<bool()>& broken) {
  const auto cutter = std::make_shared<CallCutter>();
  auto work = [sender = std::move(sender), readerId, wait,
               hints = hints ? std::optional<std::u16string>(hints) : std::nullopt, cutter] {
    const CutScope scope(cutter);
    Reply reply{.readerId = readerId};
    reply.result = Guarded(
        [&] { return FetchSenderFrame(*sender, reply.readerId, reply.frame, wait, hints ? hints->c_str() : nullptr); });
    return reply;
  };
  HRESULT givenUp = S_OK;
  std::optional<Reply> reply =
      WaitForPoolWork(std::move(work), std::max(deadline, Deadline(kLeastReplyWait)), broken, givenUp);
  if (reply) return std::move(*reply);
  cutter->Cut();
  return {.result = givenUp, .readerId = readerId, .givenUp = true};
}

}  // namespace

HRESULT CCoSxSinkReader::Open(const char16_t* name, const char16_t* options) {
  return Guarded([&] {
    const std::optional<UrlParts> url = ParseUrlScheme(ViewOf(name));
    if (!url || (url->scheme != u"vn" && url->scheme != u"vantic")) return E_INVALIDARG;
    Connection next;
    if (const HRESULT result = ConnectOnPool(ViewOf(name), url->rest, next); Failed(result)) return result;
    ParseAttributes(PropsRoot(), ViewOf(options));
    DisconnectSender(std::move(next));
    return S_OK;
  });
}

HRESULT CCoSxSinkReader::ConnectOnPool(std::u16string_view name, std::u16string_view wanted, Connection& next) {
  /// Handed over by the work once it has found the sender, unless the open has been given up by then.
  struct Pending {
    std::mutex mutex;
    std::condition_variable found;
    std::optional<std::pair<HRESULT, Connection>> connection;
    bool givenUp = false;
  };
  const uint32_t breaksBefore = breaks_;
  // A first frame takes its time to come even where the sender answers at once.
  const Deadline deadline =
      std::max(OpenDeadline(OpenUrlLimitMs(PropsRoot())), Deadline(Ticks(kFirstFrameWait) + kLeastReplyWait));
  const auto pending = std::make_shared<Pending>();
  const auto cutter = std::make_shared<CallCutter>();
  const auto connect = [pending, cutter, name = std::u16string(name), wanted = std::u16string(wanted),
                        options = PropsRoot()] {
    Connection found{.name = name};
    const HRESULT result = Guarded([&] {
      const CutScope scope(cutter);
      if (const HRESULT connected = ConnectToNamedSender(wanted, options, found.sender); Failed(connected)) {
        return connected;
      }
      ComPtr<IPlatformFrame> first;
      FetchSenderFrame(*found.sender, found.readerId, first, kFirstFrameWait, nullptr);
      if (first) first->GetFormat(&found.format, nullptr);
      return S_OK;
    });
    {
      const std::scoped_lock lock(pending->mutex);
      if (!pending->givenUp) {
        pending->connection.emplace(result, std::move(found));
        pending->found.notify_all();
        return;
      }
    }
    // Nobody takes it up: the sender is to forget the reader that it gave.
    if (found.readerId != 0) {
      Guarded([&] {
        ComPtr<IPlatformFrame> none;
        return FetchSenderFrame(*found.sender, found.readerId, none, kRemoveWait, kRemoveReader);
      });
    }
  };
  if (Failed(QueueWork(connect))) connect();

  std::unique_lock lock(pending->mutex);
  while (!pending->connection) {
    const bool broken = breaks_ != breaksBefore;
    if (broken || deadline.HasPassed()) {
      pending->givenUp = true;
      cutter->Cut();
      return broken ? E_ABORT : kErrTimeout;
    }
    pending->found.wait_for(lock, std::min<Ticks>(deadline.Remaining(), kPoolWaitPoll));
  }
  next = std::move(pending->connection->second);
  return pending->connection->first;
}

HRESULT CCoSxSinkReader::BreakWait() {
  ++breaks_;
  return S_OK;
}

HRESULT CCoSxSinkReader::Close() {
  return Guarded([&] {
    BreakWait();
    DisconnectSender({});
    return S_OK;
  });
}

void CCoSxSinkReader::DisconnectSender(Connection next) {
  std::unique_lock lock(mutex_);
  Connection before = std::exchange(connection_, std::move(next));
  lock.unlock();
  if (before.readerId != 0) {
    AskOnPool(std::move(before.sender), before.readerId, kRemoveWait, kRemoveReader, Deadline(Ticks(kRemoveWait)),
              [] { return false; });
  }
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
  const uint32_t breaksBefore = breaks_;
  const auto broken = [&] { return breaks_ != breaksBefore; };
  const Deadline deadline = query.wait < 0 ? Deadline::Never() : Deadline(Ticks(query.wait));
  for (int attempt = 1;; ++attempt) {
    Connection used = Current();
    if (!used.sender) return kErrNothingOpen;
    const bool known = used.readerId != 0;
    bool givenUp = false;
    const auto ask = [&] {
      // Each try has only what is left of the request's own limit.
      const Time wait = deadline.IsNever() ? query.wait : deadline.Remaining().count();
      Reply reply = AskOnPool(used.sender, used.readerId, wait, query.hintsText, deadline, broken);
      used.readerId = reply.readerId;
      frame = std::move(reply.frame);
      givenUp = reply.givenUp;
      return reply.result;
    };
    HRESULT result = ask();
    if (result == kErrNotFound && known && !givenUp) {
      used.readerId = 0;
      result = ask();
    }
    // The format as the pipeline is about to relabel it.
    if (frame && Succeeded(frame->GetFormat(&used.format, nullptr))) {
      ApplyVideoPropsOverride(used.format.video, ReadOutputVideoFormat(PropsRoot()));
    }
    if (const std::scoped_lock lock(mutex_); connection_.sender == used.sender) {
      connection_.readerId = used.readerId;
      connection_.format = used.format;
    }
    // A sender that did not answer in time hangs, and is not asked again.
    if (Succeeded(result) || givenUp || attempt == kMaxAttempts) return result;
    if (broken()) return E_ABORT;
    SleepFor(kPauseBetweenAttempts);
  }
}

}  // namespace drevo
