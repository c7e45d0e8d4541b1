/*
 * Carries out the host's commands on a file object that the caller has already created and set
 * options on. Info and Grab pull what they want through a reader, while Play hands the object a
 * Receiver and polls its counters until the stream ends. Calls that may block run on a second
 * thread, so that the calling thread can watch `interrupted` and break them off.
 */
#include "commands.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "drevo/props.h"
#include "drevo/reader.h"
#include "png.h"

using namespace drevo;
using namespace std::chrono_literals;

namespace host {
namespace {

// Bounds how late a Ctrl-C is noticed, and paces Play's progress line at no more than 20 updates a
// second.
constexpr auto kTick = 50ms;

/// Runs `call` on another thread, since its wait may be long, and `breakOff` at each tick after a Ctrl-C.
template <class Call, class BreakOff>
HRESULT UnlessInterrupted(Call call, BreakOff breakOff) {
  // The async policy matters: a deferred call would make wait_for answer `deferred`, which ends
  // the loop at once, and get() would then run the call on this thread with nothing to break it
  // off.
  auto result = std::async(std::launch::async, call);
  while (result.wait_for(kTick) == std::future_status::timeout) {
    // Runs again at each tick until the call returns, so `breakOff` must bear being repeated.
    if (interrupted) breakOff();
  }
  return result.get();
}

ComPtr<ISxReader> OpenReader(IDrevo& file, const std::string& source) {
  ComPtr<ISxReader> reader = Query<ISxReader>(&file);
  const HRESULT opened = UnlessInterrupted([&] { return reader->Open(ToUtf16(source).c_str(), nullptr); },
                                           [&] {
                                             reader->BreakWait();
                                             reader->Close();
                                           });
  Check(opened, "open " + source);
  return reader;
}

/// Prints the values and nodes below `path`, but for the node `skip` of the root.
void PrintNode(IMProps& props, const std::u16string& path, int indent, std::u16string_view skip = {}) {
  Bstr name, value;
  int32_t isNode = 0;
  // Any answer but S_OK ends the list, so a gap in the indexes would hide what follows it.
  for (int i = 0; props.GetByIndex(path.c_str(), i, name.Put(), value.Put(), &isNode) == S_OK; ++i) {
    if (!isNode && !value.Get()) continue;  // An option that is declared but not set.
    if (isNode && !skip.empty() && name.View() == skip) continue;
    const char* const separator = isNode && value.View().empty() ? "" : " = ";
    std::printf("%*s%s%s%s\n", indent, "", ToUtf8(name.View()).c_str(), separator, ToUtf8(value.View()).c_str());
    // The root adds no separator: an empty path and `info` give `info`, then `info` and `video`
    // give `info::video`. `skip` is not handed down, so it applies to the first level alone.
    if (isNode) PrintNode(props, path + (path.empty() ? u"" : u"::") + std::u16string(name.View()), indent + 2);
  }
}

/// Takes every frame at once. A host that plays in real time answers kErrTryAgain until it wants the next one.
/// It lives on the stack, longer than its connection, and so need not count references.
class Receiver final : public IMReceiver_I {
 public:
  struct Progress {
    int64_t frames = 0;
    FrameTimeRecord last;
    bool ended = false;
  };

  Progress GetProgress() {
    const std::scoped_lock lock(mutex_);
    return progress_;
  }

  HRESULT ReceiveFrame(const char16_t* /*name*/, IUnknown* /*sender*/, IPlatformMediaFrame* frame) override {
    // Count and time change under one lock, so GetProgress cannot copy the count of one frame with
    // the time of another.
    const std::scoped_lock lock(mutex_);
    ++progress_.frames;
    return frame->GetTime(&progress_.last);
  }
  HRESULT ReceiveStreamEnd(const char16_t* /*name*/, IUnknown* /*sender*/, uint32_t /*flags*/) override {
    const std::scoped_lock lock(mutex_);
    progress_.ended = true;
    return S_OK;
  }
  HRESULT ReceiveReset(const char16_t* /*name*/, IUnknown* /*sender*/, uint32_t /*flag*/) override { return S_OK; }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = iid == IUnknown::kIid || iid == IMReceiver_I::kIid ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

 private:
  std::mutex mutex_;
  Progress progress_;
};

void PrintProgress(const Receiver::Progress& progress, std::chrono::duration<double> elapsed, char end) {
  const TimecodeRecord& timecode = progress.last.timecode;
  std::printf("%9.3f s  %02u:%02u:%02u%c%02u  %6lld frames  %7.1f frames a second%c",
              double(progress.last.start) / kSecond, timecode.hours, timecode.minutes, timecode.seconds,
              timecode.flags & kTimecodeDropFrame ? ';' : ':', timecode.frames, static_cast<long long>(progress.frames),
              progress.frames / elapsed.count(), end);
  // A line that ends in a carriage return would otherwise wait in the buffer, since a terminal's
  // output is flushed at a newline.
  std::fflush(stdout);
}

}  // namespace

void Info(IDrevo& file, const std::string& source, bool options) {
  const ComPtr<ISxReader> reader = OpenReader(file, source);
  const ComPtr<IMProps> props = Query<IMProps>(&file);
  std::printf("info\n");
  PrintNode(*props, u"info", 2);
  if (options) {
    std::printf("options\n");
    PrintNode(*props, u"", 2, /*skip=*/u"info");
  }
  reader->Close();
}

void Grab(IDrevo& file, const std::string& source, Position position, const std::string& output) {
  const ComPtr<ISxReader> reader = OpenReader(file, source);
  const FormatDescriptor rgb = {.video = {.fourcc = kFourccRGB24}};
  ComPtr<IUnknown> frame;
  const auto read = [&] {
    // An index wins over a time: `#100` arrives as index 100, while `2.5` leaves the index empty
    // and sets seconds to 2.5.
    return position.index ? reader->GetFrameAtIndexAs(&rgb, *position.index, kWaitForever, frame.Put(), nullptr)
                          : reader->GetFrameAtTimeAs(&rgb, position.seconds, kWaitForever, frame.Put(), nullptr);
  };
  Check(UnlessInterrupted(read, [&] { reader->BreakWait(); }), "read " + source);
  reader->Close();

  // `info.video` is a pointer to the pixels, not a copy, so `frame` has to be held until WritePng
  // returns.
  FrameInfo info;
  frame.As<IPlatformFrame>()->GetInfo(&info);
  if (!info.video) throw std::runtime_error(source + " has no pictures");
  WritePng(output, info);
  std::printf("Saved frame %d (%.3f s) as %s\n", info.time.timecode.frameIndex, double(info.time.start) / kSecond,
              output.c_str());
}

void Play(IDrevo& file, const std::string& source, double rate) {
  Receiver receiver;
  const ComPtr<IMObject_I> object = Query<IMObject_I>(&file);
  file.SetFileName(ToUtf16(source).c_str(), nullptr);
  Check(UnlessInterrupted([&] { return object->Open(&receiver); }, [&] { object->Close(); }), "open " + source);
  file.SetRate(rate);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  file.Play();
  Receiver::Progress progress;
  while (!progress.ended && !interrupted) {
    std::this_thread::sleep_for(kTick);
    progress = receiver.GetProgress();
    if (isatty(STDOUT_FILENO)) PrintProgress(progress, Clock::now() - start, '\r');
  }
  PrintProgress(progress, Clock::now() - start, '\n');
  // Comes before the throw below, because the object was given the address of `receiver`, which
  // dies with this function.
  object->Close();
  // A stream can end without its last frame having come, and the flag on the latest frame tells
  // the two apart. A Ctrl-C that leaves `ended` false does not throw.
  if (progress.ended && !(progress.last.flags & kFrameLast))
    throw std::runtime_error(source + " broke off before its end");
}

}  // namespace host
