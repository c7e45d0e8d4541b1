#include "objects/remote/proxy.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "objects/remote/protocol.h"
#include "platform/com/com_object.h"

namespace drevo {

/// A call that its thread's cutter may end, from the taking of its channel to its reply.
class CallUnderCutter {
 public:
  CallUnderCutter(std::shared_ptr<CallCutter> cutter, Channel& channel) : cutter_(std::move(cutter)) {
    if (!cutter_) return;
    const std::scoped_lock lock(cutter_->mutex_);
    if (!cutter_->cut_) cutter_->channel_ = &channel;
  }
  ~CallUnderCutter() { Release(); }
  CallUnderCutter(const CallUnderCutter&) = delete;
  CallUnderCutter& operator=(const CallUnderCutter&) = delete;

  /// Then its channel, which may have been shut down, is of no further use.
  bool WasCut() const {
    if (!cutter_) return false;
    const std::scoped_lock lock(cutter_->mutex_);
    return cutter_->cut_;
  }
  /// Takes the channel out of the cutter's reach, so that it may be moved, and answers WasCut.
  bool Release() {
    if (!cutter_) return false;
    const std::scoped_lock lock(cutter_->mutex_);
    cutter_->channel_ = nullptr;
    return cutter_->cut_;
  }

 private:
  const std::shared_ptr<CallCutter> cutter_;
};

namespace {

/// Breaking a wait is the first step of closing, which must get past a process that hangs. A host's wait ends within a
/// second of its BreakWait or Close, whatever the server does.
constexpr auto kBreakWaitLimit = 500ms;
/// How long the calls under way may take to end after a BreakWait, before they are cut off.
constexpr auto kBreakGrace = 500ms;
/// How much later than its own limit the reply to a frame request may come: the server answers kErrTimeout at the
/// limit, and the frame or that answer still has to travel.
constexpr auto kReplyGrace = 500ms;

/// The cutter of the calls that this thread makes; null outside a CutScope.
thread_local std::shared_ptr<CallCutter> currentCutter;
/// The latest moment at which the calls that this thread makes wait for their replies; see CallDeadlineScope.
thread_local Deadline currentDeadline = Deadline::Never();

/// The host's wait for the reply to a request that waits at most `wait` in the server.
Deadline ReplyDeadline(Time wait) {
  if (wait < 0 || wait > INT64_MAX / 2) return Deadline::Never();
  return Ticks(wait) + kReplyGrace;
}

/// The connections to one object: as many as there have been calls at one time.
class Connections {
 public:
  /// Takes the out arguments from a reply with the given result.
  using Store = std::function<void(MessageReader&, HRESULT)>;

  explicit Connections(TableEntry entry) : entry_(std::move(entry)) {}

  HRESULT Exchange(const MessageWriter& call, Deadline deadline, const Store& store) {
    std::optional<Channel> channel = Take();
    if (!channel) return kErrServerUnavailable;
    CallUnderCutter cuttable(currentCutter, *channel);
    if (cuttable.WasCut()) return kErrCallFailed;
    if (!call.SendTo(*channel)) return kErrServerUnavailable;
    const Busy busy(*this, *channel);
    const auto message = channel->Receive(std::min(deadline, currentDeadline));
    if (!message) return kErrCallFailed;

    MessageReader reply(*message);
    const auto result = reply.Get<HRESULT>();
    store(reply, result);
    if (!reply.IsComplete()) return kErrCallFailed;
    if (!cuttable.Release()) busy.ReturnUnlessCut(std::move(*channel));
    return result;
  }

  /// Runs `breakWait`, then cuts off the calls that were under way before it and have not ended within the grace: the
  /// server that should have ended them hangs. Such a call answers kErrCallFailed.
  template <class BreakWait>
  HRESULT BreakCalls(BreakWait breakWait) {
    const Deadline grace = kBreakGrace;
    uint64_t last;
    {
      const std::scoped_lock lock(mutex_);
      last = nextCall_;
    }
    const HRESULT result = breakWait();
    std::unique_lock lock(mutex_);
    const auto ended = [&] { return busy_.empty() || busy_.begin()->first >= last; };
    if (!grace.Wait(ended_, lock, ended)) {
      for (auto& [number, call] : busy_) {
        if (number >= last) break;
        call.cut = true;
        call.channel->Shutdown();
      }
    }
    return result;
  }

 private:
  std::optional<Channel> Take() {
    if (const std::scoped_lock lock(mutex_); !idle_.empty()) {
      Channel channel = std::move(idle_.back());
      idle_.pop_back();
      return channel;
    }
    return ConnectToEntry(entry_);
  }

  struct Call {
    Channel* channel;
    bool cut = false;
  };

  /// A call under way, from its sending to its reply.
  class Busy {
   public:
    Busy(Connections& owner, Channel& channel) : owner_(owner) {
      const std::scoped_lock lock(owner_.mutex_);
      number_ = owner_.nextCall_++;
      owner_.busy_.emplace(number_, Call{&channel});
    }
    ~Busy() {
      {
        const std::scoped_lock lock(owner_.mutex_);
        owner_.busy_.erase(number_);
      }
      owner_.ended_.notify_all();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    /// Makes the channel idle unless a break has cut the call off: in one step, since a cut that came between the look
    /// and the move would leave a channel that is shut down for the next call to take. The call has then ended.
    void ReturnUnlessCut(Channel&& channel) const {
      const std::scoped_lock lock(owner_.mutex_);
      if (owner_.busy_.at(number_).cut) return;
      owner_.busy_.erase(number_);
      owner_.idle_.push_back(std::move(channel));
    }

   private:
    Connections& owner_;
    uint64_t number_ = 0;
  };

  const TableEntry entry_;
  std::mutex mutex_;  ///< Guards the three below.
  std::vector<Channel> idle_;
  std::map<uint64_t, Call> busy_;  ///< By the order of their start.
  uint64_t nextCall_ = 0;
  std::condition_variable ended_;  ///< Signalled whenever a call ends.
};

/// What the interfaces of one proxy share.
struct Link {
  ComObjectRoot& owner;
  Connections connections;
};

/// One interface of a proxy. It is not a base of the proxy, since the object may lack it.
template <class Interface>
class Facet : public Interface {
 public:
  explicit Facet(Link& link) : link_(link) {}

  HRESULT QueryInterface(const GUID& iid, void** object) final { return Owner()->QueryInterface(iid, object); }
  uint32_t AddRef() final { return Owner()->AddRef(); }
  uint32_t Release() final { return Owner()->Release(); }

 protected:
  /// For a call that has no limit of its own. A server that misses it hangs, and the call fails as if it had died.
  template <auto kOperation, class... Args>
  HRESULT Call(Args... args) {
    return CallWithin<kOperation>(kCallLimit, args...);
  }

  Connections& Calls() { return link_.connections; }

  template <auto kOperation, class... Args>
  HRESULT CallWithin(Deadline deadline, Args... args) {
    return Guarded([&] {
      MessageWriter call;
      call.Put(RemoteOperations::NumberOf<kOperation>());
      (Argument<Args>::Send(call, args), ...);
      return link_.connections.Exchange(call, deadline, [&](MessageReader& reply, [[maybe_unused]] HRESULT result) {
        (Argument<Args>::Store(reply, args, result), ...);
      });
    });
  }

 private:
  IUnknown* Owner() { return link_.owner.ControllingUnknown(); }

  Link& link_;
};

struct ReaderFacet final : Facet<ISxReader> {
  using Facet::Facet;
  static constexpr int32_t kNext = -1;

  HRESULT GetFormat(FormatDescriptor* format) override { return Call<&ISxSource::GetFormat>(format); }
  HRESULT GetNextFrame(Time wait, IUnknown** frame, const char16_t* hints) override {
    return GetFrameAtIndexAs(nullptr, kNext, wait, frame, hints);
  }
  HRESULT GetNextFrameAs(const FormatDescriptor* request, Time wait, IUnknown** frame, const char16_t* hints) override {
    return GetFrameAtIndexAs(request, kNext, wait, frame, hints);
  }
  HRESULT GetFrameAtTime(double seconds, Time wait, IUnknown** frame, const char16_t* hints) override {
    return GetFrameAtTimeAs(nullptr, seconds, wait, frame, hints);
  }
  HRESULT GetFrameAtIndex(int32_t index, Time wait, IUnknown** frame, const char16_t* hints) override {
    return GetFrameAtIndexAs(nullptr, index, wait, frame, hints);
  }
  HRESULT GetFrameAtTimeAs(const FormatDescriptor* request, double seconds, Time wait, IUnknown** frame,
                           const char16_t* hints) override {
    return CallWithin<&ISxSource::GetFrameAtTimeAs>(ReplyDeadline(wait), request, seconds, wait, frame, hints);
  }
  HRESULT GetFrameAtIndexAs(const FormatDescriptor* request, int32_t index, Time wait, IUnknown** frame,
                            const char16_t* hints) override {
    return CallWithin<&ISxSource::GetFrameAtIndexAs>(ReplyDeadline(wait), request, index, wait, frame, hints);
  }
  /// The open has limits of its own, and BreakWait and Close end it.
  HRESULT Open(const char16_t* name, const char16_t* options) override {
    return CallWithin<&ISxReader::Open>(Deadline::Never(), name, options);
  }
  HRESULT GetDuration(double* seconds) override { return Call<&ISxReader::GetDuration>(seconds); }
  HRESULT GetFileName(BSTR* name) override { return Call<&ISxReader::GetFileName>(name); }
  HRESULT BreakWait() override {
    return Calls().BreakCalls([&] { return CallWithin<&ISxReader::BreakWait>(kBreakWaitLimit); });
  }
  HRESULT Close() override { return Call<&ISxReader::Close>(); }
};

struct PropsFacet final : Facet<IMProps2> {
  using Facet::Facet;

  HRESULT SetValue(const char16_t* name, const char16_t* value) override {
    return Call<&IMProps::SetValue>(name, value);
  }
  HRESULT GetValue(const char16_t* name, BSTR* value) override { return Call<&IMProps::GetValue>(name, value); }
  HRESULT GetCount(const char16_t* path, int32_t* count) override { return Call<&IMProps::GetCount>(path, count); }
  HRESULT GetByIndex(const char16_t* path, int32_t index, BSTR* name, BSTR* value, int32_t* isNode) override {
    return Call<&IMProps::GetByIndex>(path, index, name, value, isNode);
  }
  HRESULT Remove(const char16_t* name) override { return Call<&IMProps::Remove>(name); }
  HRESULT GetInfo(const char16_t* name, int32_t kind, BSTR* text) override {
    return Call<&IMProps::GetInfo>(name, kind, text);
  }
  HRESULT ValuesGetCount(const char16_t* name, int32_t* count) override {
    return Call<&IMProps::ValuesGetCount>(name, count);
  }
  HRESULT ValuesGetByIndex(const char16_t* name, int32_t index, BSTR* value, BSTR* help) override {
    return Call<&IMProps::ValuesGetByIndex>(name, index, value, help);
  }
  HRESULT ValuesSetByIndex(const char16_t* name, int32_t index) override {
    return Call<&IMProps::ValuesSetByIndex>(name, index);
  }
  HRESULT ValuesGetCurrent(const char16_t* name, int32_t* index, BSTR* value, BSTR* help) override {
    return Call<&IMProps::ValuesGetCurrent>(name, index, value, help);
  }
};

struct SenderSourceFacet final : Facet<ISenderSource> {
  using Facet::Facet;
  HRESULT GetFrame(uint64_t* readerId, IUnknown** frame, Time wait, const char16_t* hints) override {
    return CallWithin<&ISenderSource::GetFrame>(ReplyDeadline(wait), readerId, frame, wait, hints);
  }
};

struct SenderPullFacet final : Facet<ISenderPull> {
  using Facet::Facet;
  HRESULT PullFrame(uint64_t* readerId, Time wait, IUnknown** frame, int32_t remove) override {
    return CallWithin<&ISenderPull::PullFrame>(ReplyDeadline(wait), readerId, wait, frame, remove);
  }
};

struct PlatformSenderFacet final : Facet<IPlatformSender> {
  using Facet::Facet;
  HRESULT GetSenderName(BSTR* name) override { return Call<&IPlatformSender::GetSenderName>(name); }
  HRESULT GetFormats(VideoFormatDesc* video, AudioFormatDesc* audio) override {
    return Call<&IPlatformSender::GetFormats>(video, audio);
  }
};

struct NamedObjectFacet final : Facet<INamedObject> {
  using Facet::Facet;
  HRESULT GetObjectName(BSTR* name) override { return Call<&INamedObject::GetObjectName>(name); }
};

struct FormatInfoFacet final : Facet<IFormatInfo> {
  using Facet::Facet;
  HRESULT GetVideoFormat(int32_t kind, VideoFormatDesc* video, BSTR* name, BSTR* description) override {
    return Call<&IFormatInfo::GetVideoFormat>(kind, video, name, description);
  }
  HRESULT GetAudioFormat(int32_t kind, AudioFormatDesc* audio, BSTR* name, BSTR* description) override {
    return Call<&IFormatInfo::GetAudioFormat>(kind, audio, name, description);
  }
};

class Proxy final : public ComObjectRoot {
 public:
  explicit Proxy(TableEntry entry) : link_{*this, Connections(std::move(entry))} {}

 private:
  void* FindInterface(const GUID&) override { return nullptr; }

  /// Asks the object every time, which also tells whether it is still there.
  HRESULT QueryOtherInterface(const GUID& iid, void** object) override {
    IUnknown* const facet = FindFacet(iid);
    if (!facet) return E_NOINTERFACE;
    return Guarded([&] {
      MessageWriter call;
      call.Put(kQueryInterface);
      call.Put(iid);
      const HRESULT result = link_.connections.Exchange(call, kCallLimit, [](MessageReader&, HRESULT) {});
      if (Succeeded(result)) *object = ComPtr(facet).Detach();
      return result;
    });
  }

  IUnknown* FindFacet(const GUID& iid) {
    const std::pair<GUID, IUnknown*> facets[] = {{ISxReader::kIid, &reader_},       {ISxSource::kIid, &reader_},
                                                 {IMProps::kIid, &props_},          {IMProps2::kIid, &props_},
                                                 {ISenderSource::kIid, &source_},   {ISenderPull::kIid, &pull_},
                                                 {IPlatformSender::kIid, &sender_}, {ISenderMark::kIid, &mark_},
                                                 {INamedObject::kIid, &named_},     {IFormatInfo::kIid, &formats_}};
    for (const auto& [known, facet] : facets) {
      if (known == iid) return facet;
    }
    return nullptr;
  }

  Link link_;
  ReaderFacet reader_{link_};
  PropsFacet props_{link_};
  SenderSourceFacet source_{link_};
  SenderPullFacet pull_{link_};
  PlatformSenderFacet sender_{link_};
  Facet<ISenderMark> mark_{link_};
  NamedObjectFacet named_{link_};
  FormatInfoFacet formats_{link_};
};

}  // namespace

void CallCutter::Cut() {
  const std::scoped_lock lock(mutex_);
  cut_ = true;
  if (channel_) channel_->Shutdown();
}

CutScope::CutScope(std::shared_ptr<CallCutter> cutter) : before_(std::exchange(currentCutter, std::move(cutter))) {}

CutScope::~CutScope() { currentCutter = std::move(before_); }

CallDeadlineScope::CallDeadlineScope(Deadline deadline)
    : before_(std::exchange(currentDeadline, std::min(deadline, currentDeadline))) {}

CallDeadlineScope::~CallDeadlineScope() { currentDeadline = before_; }

ComPtr<IUnknown> MakeProxy(TableEntry entry) {
  ComPtr<IUnknown> proxy;
  CreateComObject<Proxy>(nullptr, IUnknown::kIid, proxy.PutVoid(), std::move(entry));
  return proxy;
}

}  // namespace drevo
