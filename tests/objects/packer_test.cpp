/*
 * Drives a packer from several threads and checks what a pushed frame or stream end returns and in
 * what order the receiver hears of it. The packer stands between an owner that pushes and a
 * receiver whose answers each test swaps in. Tests hold a call inside the receiver with events
 * while another thread flushes or closes, and then read the receiver's log to see which came
 * first. Short waits that must time out show that a call is still blocked.
 */
#include "objects/packer/packer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>

#include "core/platform_service.h"
#include "host/host.h"
#include "platform/com/com_object.h"
#include "platform/sync/event.h"

namespace drevo {
namespace {

// The log is locked because frames and flush notices arrive on different threads. The swapped-in
// functions run outside that lock, so a call held in one of them does not stop a reset from being
// noted.
struct Receiver final : ComObject<IMReceiver_I> {
  HRESULT ReceiveFrame(const char16_t*, IUnknown* from, IPlatformMediaFrame*) override {
    inside();
    Note("frame");
    // The sender is stored without a reference, so it serves for comparing while its object is
    // alive.
    return sender = from, answer();
  }
  HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown*, uint32_t) override {
    inside();
    Note("end");
    // An end without a name gets S_OK and does not run the test's answer.
    return name ? answer() : S_OK;
  }
  HRESULT ReceiveReset(const char16_t*, IUnknown*, uint32_t flag) override {
    Note(flag == kResetBeginFlush ? "[" : "]");
    return S_OK;
  }

  /// What came, in order, as "frame", "end", "[" and "]".
  std::string Log() {
    const std::scoped_lock lock(mutex);
    return log;
  }
  void Note(const std::string& word) {
    const std::scoped_lock lock(mutex);
    log += (log.empty() ? "" : " ") + word;
  }

  std::function<HRESULT()> answer = [] { return S_OK; };
  /// Runs as a frame or an end comes in, before it is noted.
  std::function<void()> inside = [] {};
  IUnknown* sender = nullptr;
  std::mutex mutex;
  std::string log;
};

// The flags travel in the frame's time record, and the host classes are registered before the
// factory is asked for a frame.
ComPtr<IPlatformMediaFrame> MakeFrame(uint32_t flags = 0) {
  RegisterHostClasses();
  ComPtr<IPlatformFrame> frame;
  GetPlatformFactory()->CreateFrame(0, frame.Put());
  const FrameTimeRecord record{.flags = flags};
  frame->SetTime(&record);
  return frame.As<IPlatformMediaFrame>();
}

// Members are destroyed in reverse order, so the packer goes before the owner and the receiver it
// was given.
class PackerTest : public testing::Test {
 protected:
  HRESULT Push(uint32_t flags = 0) { return packer.PushFrame(owner.Get(), MakeFrame(flags).Get()); }

  const ComPtr<IUnknown> owner = MakeComObject<Receiver>().As<IUnknown>();
  const ComPtr<Receiver> receiver = MakeComObject<Receiver>();
  Packer packer{owner.Get()};
};

TEST_F(PackerTest, AWaitingPushEndsWithWhatHappensNext) {
  const std::pair<std::function<void()>, HRESULT> cases[] = {
      {[&] { packer.ConnectReceiver(receiver.Get(), false); }, S_OK},
      {[&] { packer.Close(); }, kErrNotRunning},
      {[&] { packer.Reset(kResetBeginFlush); }, E_ABORT},
      {[&] { packer.SetSenderInfo(true, nullptr, receiver.Get(), u"name"); }, kErrWrongSource},
  };
  for (const auto& [event, result] : cases) {
    packer.Open(nullptr);
    auto push = std::async([&] { return Push(); });
    // The timeout shows that the push is waiting for a receiver before the event comes.
    EXPECT_EQ(push.wait_for(10ms), std::future_status::timeout);
    event();
    EXPECT_EQ(push.get(), result);
    // Closing lets the next case open again without a receiver, whatever this one connected.
    packer.Close();
  }
}

TEST_F(PackerTest, ALiveFrameAndAnEndWithoutASourceDoNotWait) {
  packer.Open(nullptr);
  EXPECT_EQ(Push(kFrameLive), S_FALSE);
  EXPECT_EQ(Push(kFrameNoWait), S_FALSE);
  const ComPtr<IPlatformMediaFrame> linked = MakeFrame();
  // The pointer value 1 refers to no object; a frame with this named data is turned away at once,
  // like a live one.
  linked.As<IPlatformFrame>()->SetNamedData(u"vn_link", 0, reinterpret_cast<void*>(1));
  EXPECT_EQ(packer.PushFrame(owner.Get(), linked.Get()), S_FALSE);
  EXPECT_EQ(packer.PushFrame(owner.Get(), nullptr), E_POINTER);
  EXPECT_EQ(packer.ForwardStreamEnd(nullptr, 0), kErrNotConnected);
}

TEST_F(PackerTest, ABusyReceiverIsAskedAgainWhileItStaysAndNoResetComes) {
  packer.Open(receiver.Get());
  int calls = 0;
  // Five calls of six ask for another try and the sixth ends it, so the push and the stream end
  // together make 12.
  receiver->answer = [&] { return ++calls % 6 ? kErrTryAgain : S_FALSE; };
  EXPECT_EQ(Push(), S_FALSE);
  EXPECT_EQ(packer.ForwardStreamEnd(owner.Get(), 0), S_FALSE);
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(receiver->sender, owner.Get());

  packer.SetSenderInfo(true, receiver.Get(), owner.Get(), u"name");
  // The reset comes from inside the callback. The packer then gives up with E_ABORT instead of
  // asking again.
  receiver->answer = [&] { return packer.Reset(kResetEndFlush), kErrTryAgain; };
  EXPECT_EQ(Push(), E_ABORT);
  EXPECT_TRUE(IsSameObject(receiver->sender, receiver.Get()));
  receiver->answer = [&] { return packer.ConnectReceiver(nullptr, true), kErrTryAgain; };
  EXPECT_EQ(Push(), kErrNotConnected);
}

TEST_F(PackerTest, AFlushLetsAFrameOrAnEndOnItsWayInArriveBeforeItsNotice) {
  // An end without a source is the receiver side's, which passes on the end of its main input.
  const std::pair<std::function<HRESULT()>, std::string> pushes[] = {
      {[&] { return Push(); }, "frame ["},
      {[&] { return packer.ForwardStreamEnd(owner.Get(), 0); }, "end ["},
      {[&] { return packer.ForwardStreamEnd(nullptr, 0); }, "end ["},
  };
  for (const auto& [push, log] : pushes) {
    packer.Open(receiver.Get());
    CEvent entered(CEvent::kManualReset), leave(CEvent::kManualReset);
    receiver->inside = [&] { entered.Set(), leave.Wait(); };
    // Opening with a receiver sends it a notice of its own, which is cleared away here.
    receiver->log.clear();
    auto pushed = std::async(push);
    entered.Wait();
    auto flush = std::async([&] { packer.Reset(kResetBeginFlush); });
    // The flush has to wait while the frame or end is still inside the receiver.
    EXPECT_EQ(flush.wait_for(20ms), std::future_status::timeout);
    leave.Set();
    flush.get();
    EXPECT_EQ(pushed.get(), S_OK);
    EXPECT_EQ(receiver->Log(), log);
    receiver->inside = [] {};
    packer.Close();
  }
}

TEST_F(PackerTest, AFlushGoesOnWithoutAnEndThatTheReceiverHoldsUntilItIsFlushed) {
  // As a receiver that positions from inside its callback while the host positions: each waits for the other.
  packer.Open(receiver.Get());
  CEvent entered(CEvent::kManualReset), flushed(CEvent::kManualReset);
  receiver->inside = [&] { entered.Set(), flushed.Wait(); };
  auto pushed = std::async([&] { return packer.ForwardStreamEnd(nullptr, 0); });
  entered.Wait();
  // The end is released only after this call returns, so a reset that waited for it without limit
  // would hang the test.
  packer.Reset(kResetBeginFlush);
  flushed.Set();
  EXPECT_EQ(pushed.get(), S_OK);
  // The first mark comes from opening. The end is noted last because it was held before its note.
  EXPECT_EQ(receiver->Log(), "] [ end");
}

TEST_F(PackerTest, AnEndOfAnOldPositionReachesNoReceiver) {
  packer.Open(receiver.Get());
  receiver->log.clear();
  for (IUnknown* source : {owner.Get(), static_cast<IUnknown*>(nullptr)}) {
    const Packer::Epoch before = packer.CurrentEpoch();
    packer.Reset(kResetBeginFlush);
    EXPECT_EQ(packer.ForwardStreamEnd(source, 0), E_ABORT) << "during the flush";
    packer.Reset(kResetEndFlush);
    // The epoch taken before the flush marks the end as belonging to the old position, even though
    // the flush is over.
    EXPECT_EQ(packer.ForwardStreamEnd(source, 0, before), E_ABORT) << "after it";
    EXPECT_EQ(packer.ForwardStreamEnd(source, 0, packer.CurrentEpoch()), S_OK);
  }
  EXPECT_EQ(receiver->Log(), "[ ] end [ ] end");
}

TEST_F(PackerTest, AnObjectThatCannotReceiveLeavesTheReceiverConnected) {
  packer.Open(receiver.Get());
  int frames = 0;
  receiver->answer = [&] { return ++frames, S_OK; };
  const ComPtr<IUnknown> other = MakeFrame().As<IUnknown>();
  EXPECT_EQ(packer.ConnectReceiver(other.Get(), false), E_NOINTERFACE);
  IUnknown* connected = nullptr;
  EXPECT_EQ(packer.GetState(nullptr, &connected), S_OK);
  EXPECT_TRUE(IsSameObject(connected, receiver.Get()));
  // GetState hands out a reference of its own, which has to be given back.
  if (connected) connected->Release();
  EXPECT_EQ(Push(), S_OK);
  EXPECT_EQ(frames, 1);
}

TEST_F(PackerTest, CloseWaitsForAPushThatIsInsideTheReceiver) {
  CEvent entered(CEvent::kManualReset), leave(CEvent::kManualReset);
  // Blocking in the answer keeps the push inside the receiver until the test lets it leave.
  receiver->answer = [&] { return entered.Set(), leave.Wait(), S_OK; };
  packer.Open(receiver.Get());
  auto push = std::async([&] { return Push(); });
  entered.Wait();
  // The result is not fetched; the future's destructor waits for the close to finish.
  auto close = std::async([&] { packer.Close(); });
  EXPECT_EQ(close.wait_for(20ms), std::future_status::timeout);
  leave.Set();
  EXPECT_EQ(push.get(), S_OK);
}

}  // namespace
}  // namespace drevo
