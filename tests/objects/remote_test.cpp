// Calls between processes, the list of senders and the sink reader, as far as a host cannot reach them.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "host/host.h"
#include "objects/reader/sink_reader.h"
#include "objects/reader/sx_reader.h"
#include "objects/remote/protocol.h"
#include "objects/remote/proxy.h"
#include "objects/remote/stub.h"
#include "platform/os/process.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "sender/sender.h"
#include "sender/sender_process.h"
#include "support/clip.h"
#include "support/frame_probe.h"
#include "support/mutation.h"

namespace drevo {
namespace {

using namespace test;

// Each test gets a fresh fixture, so the sender's call counter and the published entry start anew.
// The sender goes by the name "Here", which the tests look up in other cases too.
class Remote : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterHostClasses(); }

  // Both ends live in this process, so one thread can write a message, let the other end handle it
  // and read the answer.
  static std::pair<Channel, Channel> ChannelPair() {
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    return {Channel::Over(Descriptor(ends[0])).value(), Channel::Over(Descriptor(ends[1])).value()};
  }

  /// The body and the bulk that arrive.
  static std::pair<Bytes, Bytes> Transmit(const MessageWriter& writer) {
    auto [near, far] = ChannelPair();
    writer.SendTo(near);
    const Channel::Message message = far.Receive().value();
    // The bytes are copied because the message and both channels end with this function.
    return {Bytes(message.body.begin(), message.body.end()), Bytes(message.bulk.begin(), message.bulk.end())};
  }

  static ComPtr<IPlatformFrame> NewFrame() {
    ComPtr<IPlatformFrame> frame;
    GetPlatformFactory()->CreateFrameFromFormat(&kSenderFormat, nullptr, 10, nullptr, frame.Put(), nullptr);
    return frame;
  }

  const ComPtr<Sender<ISenderSource>> sender = MakeComObject<Sender<ISenderSource>>(u"Here");
  RunningObject published;
};

TEST_F(Remote, AFrameArrivesWithItsItemsOrNotAtAll) {
  const ComPtr<IPlatformFrame> frame = NewFrame(), rightEye = NewFrame();
  // Marks the attached picture, so that a mix-up with the outer one can show in the comparisons
  // below.
  InfoOf(*rightEye).video[5] = 99;
  frame->SetNamedFrame(u"RIGHT", rightEye.Get());
  frame->SetNamedData(u"C608", 3, "abc");
  // With a size of 0 the pointer is itself the value: 42 travels as a number and is never followed
  // as an address.
  frame->SetNamedData(u"number", 0, reinterpret_cast<void*>(42));
  frame->SetNamedText(u"title", u"News");
  MessageWriter writer;
  WriteFrame(writer, *frame);
  const auto sent = Transmit(writer);

  MessageReader reader({sent.first, sent.second});
  const ComPtr<IPlatformFrame> arrived = ReadFrame(reader);
  ASSERT_TRUE(arrived && reader.IsComplete());
  ComPtr<IPlatformFrame> attached;
  ASSERT_EQ(arrived->GetNamedFrame(u"RIGHT", attached.Put()), S_OK);
  EXPECT_TRUE(PictureOf(*attached) == PictureOf(*rightEye) && PictureOf(*arrived) == PictureOf(*frame));
  uint32_t size = 0;
  uint64_t value = 0;
  arrived->GetNamedValue(u"C608", &size, &value);
  // With a size above 0 the value is the address of that many bytes, here the three of "abc".
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(value), size), "abc");
  arrived->GetNamedValue(u"number", &size, &value);
  EXPECT_EQ(value, 42u);
  Bstr text;
  arrived->GetNamedText(u"title", text.Put());
  EXPECT_EQ(text.View(), u"News");

  // Only the body is damaged and the bulk stays whole, so a changed size or row length in the body
  // must be caught against the bulk that really came.
  ForEachMutation(sent.first, [&](ByteSpan body) {
    MessageReader damaged({body, sent.second});
    const ComPtr<IPlatformFrame> read = ReadFrame(damaged);
    // A frame comes back exactly when the reader met no error, so a half-read frame is never
    // handed out. The assertion leaves only this lambda, and the next mutation still runs.
    ASSERT_EQ(static_cast<bool>(read), damaged.Ok());
    const FrameInfo info = read ? InfoOf(*read) : FrameInfo();
    if (!info.video) return;
    // A damaged body may still give a sound frame, but its rows must fit in its bytes. The height
    // may be negative, hence the absolute value, and the product is taken in 64 bits so that it
    // cannot wrap round to a small number.
    EXPECT_LE(int64_t{info.videoFormat.rowBytes} * std::abs(info.videoFormat.height), info.videoBytes);
  });
}

TEST_F(Remote, AMalformedCallEndsTheConnection) {
  MessageWriter call;
  // A call is the number of its method followed by the arguments in their order.
  call.Put(RemoteOperations::NumberOf<&IMProps::GetValue>());
  Argument<const char16_t*>::Send(call, u"dll-version");
  Argument<BSTR*>::Send(call, &call);
  const Bytes valid = Transmit(call).first;
  const ComPtr<ISxReader> object = MakeComObject<CCoSxSinkReader>(nullptr);
  const auto isAnswered = [&](ByteSpan body) {
    auto [near, far] = ChannelPair();
    near.Send(body);
    // The empty message holds no method number. It makes ServeCalls return after a body that it
    // did answer, as the near end is still open and this same thread has to go on.
    near.Send({});
    ServeCalls(*object, far);
    // ServeCalls has returned by now, so a reply is either waiting already or will never come, and
    // no waiting time is needed.
    return near.Receive(0s).has_value();
  };
  EXPECT_TRUE(isAnswered(valid));
  ForEachMutation(valid, [&](ByteSpan body) {
    // Only a true beginning of the valid call has to go unanswered. Other mutations, such as a
    // changed letter in the property's name, can still be well-formed calls that deserve a reply.
    const bool cut = body.size() < valid.size() && std::ranges::equal(body, ByteSpan(valid).first(body.size()));
    // The call to isAnswered stands first so that every mutation is served, even those whose
    // outcome is left open.
    EXPECT_FALSE(isAnswered(body) && cut);
  });
}

TEST_F(Remote, AMalformedOrMissingReplyFailsTheCall) {
  TableListener listener;
  ASSERT_EQ(listener.Publish(u"rogue"), S_OK);
  // The proxy is built from the key and the process alone, so this test can play the server by
  // hand on the listener.
  const ComPtr<IUnknown> proxy = MakeProxy({.key = listener.Key(), .processId = CurrentProcessId()});
  ComPtr<ISxReader> reader;
  const auto query = [&] { return proxy->QueryInterface(ISxReader::kIid, reader.PutVoid()); };
  for (const size_t replyBytes : {0, 3, 5}) {
    // The query waits for its reply while this thread accepts the connection and reads the
    // request.
    auto result = std::async(query);
    std::optional<Channel> channel = listener.Accept();
    channel->Receive();
    if (replyBytes > 0) channel->Send(Bytes(replyBytes));
    // Closing the connection ends the wait when no reply was sent. The next round then accepts a
    // new connection for the same proxy.
    channel.reset();
    EXPECT_EQ(result.get(), kErrCallFailed);
  }
  listener.Withdraw();
  // With nobody listening the call cannot be sent at all, which gives another error than a call
  // whose reply was lost or useless.
  EXPECT_EQ(query(), kErrServerUnavailable);
}

TEST_F(Remote, AnObjectForOneClientServesNoOther) {
  // The second round registers the same object for a process other than this one. It takes the
  // place of the first entry, so the list still holds exactly one.
  for (const uint32_t client : {CurrentProcessId(), CurrentProcessId() + 1}) {
    ASSERT_EQ(published.Register(u"private", sender.As<IUnknown>(), client), S_OK);
    std::vector<TableEntry> entries;
    ListTableEntries(u"private", entries);
    ASSERT_EQ(entries.size(), 1u);
    // The entry is listed for everyone, but only the client it names gets an interface through the
    // proxy.
    EXPECT_EQ(static_cast<bool>(MakeProxy(entries[0]).As<ISenderSource>()), client == CurrentProcessId());
  }
}

TEST_F(Remote, SendersAreListedOncePerName) {
  const auto reader = MakeComObject<CCoSxReader>(CreateNode(u"options"));
  const ComPtr<IMSenders> senders = reader.As<IMSenders>();
  int32_t count = -1;
  EXPECT_EQ(senders->GetCount(&count), S_FALSE);

  // The two names differ only in case and so count as one sender. Either process may be the one
  // listed, which is why the name is compared without case below.
  SenderProcess far(u"Cam", u"source"), twin(u"CAM", u"pull");
  Bstr name;
  VideoFormatDesc video;
  EXPECT_EQ(senders->GetByIndex(0, name.Put(), &video, nullptr), S_OK);
  EXPECT_TRUE(EqualsNoCase(name.View(), u"cam"));
  EXPECT_EQ(video, kSenderFormat.video);
  EXPECT_EQ(senders->GetByIndex(1, nullptr, nullptr, nullptr), E_INVALIDARG);

  published.Register(u"kelvaro_msender", sender.As<IUnknown>());
  EXPECT_EQ(senders->GetByName(u"here", nullptr), kErrFileNotFound) << "a prefix heeds case";
  // The same sender moves to a name with another prefix that the search accepts.
  published.Register(u"Kelvaro TeeSink2", sender.As<IUnknown>());
  ComPtr<IUnknown> found;
  // The sender's own name is matched without case, and the slash at its end is ignored.
  EXPECT_EQ(senders->GetByName(u"HERE/", found.Put()), S_OK);
  EXPECT_EQ(found, sender.As<IUnknown>());

  far.Stop(0s);
  twin.Stop(0s);
  ASSERT_EQ(reader->RegisterForExternalAccess(true), S_OK);
  std::vector<std::u16string> names;
  EXPECT_EQ(ListRunningObjectNames(names, u"Kelvaro_MSender [PID=0x"), S_OK);
  EXPECT_EQ(senders->GetCount(&count), S_OK);
  // "Here" is still published, so a count of 1 leaves no room for the entry that the reader has
  // just made for itself.
  EXPECT_EQ(count, 1);
  reader->Close();
  // Closing the reader withdraws its entry. The list is emptied in the call, as it still holds the
  // names found before.
  EXPECT_EQ(ListRunningObjectNames(names = {}, u"Kelvaro_MSender"), S_FALSE);
}

TEST_F(Remote, TheSinkReaderAsksAgainButNotForEver) {
  published.Register(u"my Kelvaro_MSender", sender.As<IUnknown>());
  const auto sink = MakeComObject<CCoSxSinkReader>(nullptr);
  ComPtr<IUnknown> frame;
  EXPECT_EQ(sink->GetNextFrame(0, frame.Put(), nullptr), kErrNothingOpen);
  EXPECT_EQ(sink->Open(u"file://here", nullptr), E_INVALIDARG);
  EXPECT_EQ(sink->Open(u"vantic://here", nullptr), kErrNotFound);
  // The sender is published as "my Kelvaro_MSender", so the same address that was not found above
  // is found once the reader puts "my " before the names it looks for.
  sink->SetValue(u"external_access.prefix", u"my ");
  ASSERT_EQ(sink->Open(u"vantic://here", u"aspect_ratio=16:9 crop=8"), S_OK);

  sink->GetNextFrame(0, frame.Put(), u"forget");
  ASSERT_EQ(sink->GetNextFrame(0, frame.Put(), nullptr), S_OK);
  const FrameInfo info = InfoOf(*frame.As<IPlatformFrame>());
  EXPECT_EQ(std::tuple(info.time.timecode.frameIndex, info.videoFormat.width, info.videoFormat.aspectX),
            std::tuple(2, 64, 16));
  FormatDescriptor format;
  sink->GetFormat(&format);
  // The reader reports the format of the frame as delivered, with the aspect ratio from the
  // options already in it.
  EXPECT_EQ(format.video, info.videoFormat);

  sender->calls = 0;
  EXPECT_EQ(sink->GetNextFrame(0, frame.Put(), u"refuse"), kErrNotFound);
  // One request and eleven repeats make twelve calls, after which the reader gives up. The counter
  // was set to 0 just before, so earlier frames do not count.
  EXPECT_EQ(sender->calls, 1 + 11);
  sink->Close();
  sink->GetFormat(&format);
  EXPECT_EQ(format.video, VideoFormatDesc());
}

TEST_F(Remote, AReaderOnItsOwnNeedsTheServerBesideIt) {
  // A reader that no file object made reads in a server from the start, which is looked for beside the module: here
  // the test program, beside which there is none. So a clip that opens in the host's process does not open.
  const std::filesystem::path module(ToUtf8(ModulePath()));
  // A server lying beside the test program would change the outcome of the first Open, so the test
  // stops here if there is one.
  ASSERT_FALSE(std::filesystem::exists(module.parent_path() / "Quorel.exe"));
  const std::u16string clip = ToUtf16(MakeClip({.name = "on_its_own.mov"}).string());
  const ComPtr<CCoSxReader> reader = MakeComObject<CCoSxReader>(nullptr);
  EXPECT_EQ(reader->Open(clip.c_str(), nullptr), kErrFileNotFound);
  // The same clip opens in this process, which shows that the failure above came from the server
  // and not from the clip. It also shows that a reader can be opened again after a failed attempt.
  EXPECT_EQ(reader->Open(clip.c_str(), u"external_process=false"), S_OK);
}

/// A reader whose GetDuration waits until it is let go, as a server that is slow to answer does; its BreakWait answers
/// at once, and ends none of those waits.
class HeldReader final : public ComObject<ISxReader> {
 public:
  /// The next calls wait.
  void Hold() {
    const std::scoped_lock lock(mutex_);
    held_ = true;
    // Starts the count anew, so that Waiting tells only of calls made since this Hold.
    waiting_ = 0;
  }
  // Counts calls that have entered GetDuration since the last Hold. It does not go down when they
  // leave.
  int Waiting() {
    const std::scoped_lock lock(mutex_);
    return waiting_;
  }
  void LetGo() {
    {
      // The lock ends before the threads are woken, so they do not run straight into a mutex that
      // is still taken.
      const std::scoped_lock lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  HRESULT GetDuration(double* seconds) override {
    std::unique_lock lock(mutex_);
    // Counted under the same lock as the wait, so a call that Waiting reports stays inside until
    // LetGo.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    *seconds = 1;
    return S_OK;
  }
  HRESULT BreakWait() override { return S_OK; }

  HRESULT GetFormat(FormatDescriptor*) override { return E_NOTIMPL; }
  HRESULT GetNextFrame(Time, IUnknown**, const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetNextFrameAs(const FormatDescriptor*, Time, IUnknown**, const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetFrameAtTime(double, Time, IUnknown**, const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetFrameAtIndex(int32_t, Time, IUnknown**, const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetFrameAtTimeAs(const FormatDescriptor*, double, Time, IUnknown**, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetFrameAtIndexAs(const FormatDescriptor*, int32_t, Time, IUnknown**, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT Open(const char16_t*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetFileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// A BreakWait cuts off, half a second on, the calls that have not ended: here they all end at about that time, as the
// replies of a slow server come in. A call that has been cut may still have had its reply, but its connection is shut
// down, and a later call must never be sent over it: each later call reaches the reader.
TEST_F(Remote, AConnectionCutByABreakServesNoLaterCall) {
  constexpr int kCalls = 48;
  const auto reader = MakeComObject<HeldReader>();
  ASSERT_EQ(published.Register(u"held", reader.As<IUnknown>(), CurrentProcessId()), S_OK);
  std::vector<TableEntry> entries;
  ListTableEntries(u"held", entries);
  ASSERT_EQ(entries.size(), 1u);
  const ComPtr<ISxReader> proxy = MakeProxy(entries[0]).As<ISxReader>();
  ASSERT_TRUE(proxy);

  int unsent = 0, cut = 0;
  // Around the end of the half second, in steps finer than the replies take to come in.
  for (auto late = -1000us; late <= 1000us; late += 50us) {
    // Must come before the calls start, or they would return at once and nothing would be left for
    // the break to cut.
    reader->Hold();
    std::vector<std::future<HRESULT>> calls;
    for (int i = 0; i < kCalls; ++i) {
      // Each call blocks, so each needs a thread of its own. The launch policy rules out a call
      // that would start only when its result is fetched.
      calls.push_back(std::async(std::launch::async, [&] {
        double seconds = 0;
        return proxy->GetDuration(&seconds);
      }));
    }
    // Each call waits in the reader, or has failed at once over a connection that was shut down.
    const auto ended = [&] {
      return std::ranges::count_if(calls, [](auto& call) { return call.wait_for(0s) == std::future_status::ready; });
    };
    while (reader->Waiting() + ended() < kCalls) std::this_thread::sleep_for(1ms);
    // Taken before the break starts, so the break's half second ends no earlier than 500 ms after
    // this moment.
    const auto broken = std::chrono::steady_clock::now();
    auto breaking = std::async(std::launch::async, [&] { return proxy->BreakWait(); });
    // The replies are let go from 499 ms to 501 ms after the start, over 41 rounds of 48 calls, so
    // that some rounds meet the moment of the cut.
    std::this_thread::sleep_until(broken + 500ms + late);
    reader->LetGo();
    // On a loaded machine even the break may miss its limit, which is no matter here.
    breaking.get();
    for (auto& call : calls) {
      const HRESULT result = call.get();
      // This error means that the call never reached the reader, as when it goes out over a
      // connection already shut down. A call that was cut while waiting is allowed and is only
      // counted for the message.
      unsent += result == kErrServerUnavailable;
      cut += result == kErrCallFailed;
      EXPECT_TRUE(result == S_OK || IsRemoteFailure(result)) << std::hex << result;
    }
  }
  EXPECT_EQ(unsent, 0) << "calls sent over connections that a break had cut, of " << cut << " cut";
}

}  // namespace
}  // namespace drevo
