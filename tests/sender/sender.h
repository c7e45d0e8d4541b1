// A sender whose frames tell what it has seen: a frame's start counts the frames so far, its index is the id of the
// reader that asked, and its stop the number of readers that the sender knows.
#pragma once

#include <mutex>
#include <set>

#include "core/platform_service.h"
#include "drevo/sender.h"
#include "platform/com/com_object.h"

namespace drevo::test {

inline constexpr FormatDescriptor kSenderFormat = {.video = {.fourcc = kFourccUYVY, .width = 64, .height = 48},
                                                   .audio = {2, 48000, 16}};

/// `Delivering` is ISenderSource or ISenderPull. The hints "forget" make it forget its readers, after this frame; with
/// "refuse" it knows none.
template <class Delivering>
class Sender final : public ComObject<Delivering, IPlatformSender, INamedObject> {
 public:
  explicit Sender(std::u16string name) : name_(std::move(name)) {}

  HRESULT GetObjectName(BSTR* name) override { return StoreText(name, name_), S_OK; }
  HRESULT GetSenderName(BSTR* name) override { return GetObjectName(name); }
  HRESULT GetFormats(VideoFormatDesc* video, AudioFormatDesc* audio) override {
    if (video) *video = kSenderFormat.video;
    if (audio) *audio = kSenderFormat.audio;
    return S_OK;
  }

  HRESULT PullFrame(uint64_t* readerId, Time wait, IUnknown** frame, int32_t remove) {
    return GetFrame(readerId, frame, wait, remove == -1 ? u"remove_reader" : nullptr);
  }

  HRESULT GetFrame(uint64_t* readerId, IUnknown** frame, Time, const char16_t* hints) {
    const std::scoped_lock lock(mutex_);
    ++calls;
    if (ViewOf(hints) == u"refuse") return kErrNotFound;
    if (*readerId == 0) readers_.insert(*readerId = ++lastId_);
    if (!readers_.contains(*readerId)) return kErrNotFound;
    if (ViewOf(hints) == u"remove_reader") return readers_.erase(*readerId), S_OK;

    ComPtr<IPlatformFrame> made;
    GetPlatformFactory()->CreateFrameFromFormat(&kSenderFormat, nullptr, 100, nullptr, made.Put(), nullptr);
    const FrameTimeRecord record{++frames_, std::ssize(readers_), {.frameIndex = static_cast<int32_t>(*readerId)}};
    made->SetTime(&record);
    if (ViewOf(hints) == u"forget") readers_.clear();
    return made.CopyTo(frame);
  }

  int calls = 0;

 private:
  const std::u16string name_;
  std::mutex mutex_;
  std::set<uint64_t> readers_;
  uint64_t lastId_ = 0;
  Time frames_ = 0;
};

}  // namespace drevo::test
