// A receiver that takes exactly as many frames as the test asks for, and is busy in between.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "drevo/file.h"
#include "system/delivery.h"

namespace drevo::test {

/// It is not counted, so it must outlive its connection. Its waits give up after a minute in which nothing came.
class Recorder final : public IMReceiver_I {
 public:
  /// Lets `count` more frames in and gives them. Fewer when an end notice comes first.
  std::vector<Delivery> Take(size_t count);
  std::vector<Delivery> TakeToEnd() { return Take(SIZE_MAX); }
  /// From now on takes every frame and keeps none.
  void Discard() { discarding_ = true; }
  /// Returns when a frame has been turned away since the call: the sender stands still with that frame in hand.
  bool AwaitOffer();

  /// Runs inside ReceiveFrame, with every frame that is taken and before Take returns it. Set it before Play.
  std::function<void(const Delivery&)> onFrame;

  /// All that came, in order: painted numbers, "[" and "]" for the two notices of a flush, "end" for an end notice.
  /// Connecting sends a "]". As in "] 0 1 [ ] 40 41 end".
  std::string Log() const;
  /// The name under which the last frame came.
  std::u16string SenderName() const;

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT ReceiveFrame(const char16_t* name, IUnknown* sender, IPlatformMediaFrame* frame) override;
  HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown* sender, uint32_t flags) override;
  HRESULT ReceiveReset(const char16_t* name, IUnknown* sender, uint32_t flag) override;

 private:
  void Note(const std::string& word);

  std::atomic<bool> discarding_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t credit_ = 0;
  std::vector<Delivery> taken_;
  int refusals_ = 0;
  bool ended_ = false;  ///< An end notice came since the last Take or reset notice.
  std::string log_;
  std::u16string senderName_;
};

}  // namespace drevo::test
