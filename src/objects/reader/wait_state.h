// The frames that a reader hands out while a network source connects: a still picture, with times and silence that run
// on, so that the host's output never starves.
#pragma once

#include <mutex>
#include <string>

#include "core/guarded_ptr.h"
#include "drevo/platform.h"
#include "media/audio/audio_calc.h"

namespace drevo {

/// The text drawn on a wait frame. It goes on air, so the URL's user name and password stay out of it.
std::u16string AttemptsCaption(std::u16string_view url, int attempts);

/// Any thread may call.
class NetworkWaitState {
 public:
  /// Keeps a frame of the source for the image "last".
  void RememberFrame(IPlatformFrame& frame);

  /// Drops the wait frame and starts the times again.
  void Reset();
  /// Makes the wait frame from `image`: "last", or the path of a picture. Where that gives none it is black.
  /// After a failure the one before stays.
  HRESULT PrepareNetworkWaitFrame(const std::u16string& image, const std::u16string& caption);

  /// E_UNEXPECTED while there is no wait frame.
  HRESULT NextFrame(ComPtr<IPlatformFrame>& frame);
  /// Leaves `format` as it was while there is no wait frame.
  void GetFormat(FormatDescriptor& format) const;

 private:
  HRESULT MakePicture(const std::u16string& image, ComPtr<IPlatformFrame>& picture) const;

  CSRWComPtr<IPlatformFrame> lastFrame_;
  CSRWComPtr<IPlatformFrame> waitFrame_;

  std::mutex mutex_;  ///< Guards the two below.
  int64_t frameCount_ = 0;
  MAudioCalc silence_;
};

}  // namespace drevo
