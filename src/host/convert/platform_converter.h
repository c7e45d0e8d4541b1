// The converter object, through which every format that a host asks for goes.
#pragma once

#include <mutex>

#include "host/convert/sound_converter.h"
#include "host/convert/video_converter.h"
#include "platform/com/com_object.h"

namespace drevo {

/// Synchronous: one new frame for each frame, or a failure. Another frame rate is only a new label, and the time record
/// and named items are carried over. Of the options it reads "scaling_quality". Calls from several threads take turns.
class PlatformConverter final : public ComObject<IPlatformConverter> {
 public:
  HRESULT Convert(const char16_t* asyncId, IPlatformFrame* frame, const FormatDescriptor* request,
                  IPlatformFrame** converted, int32_t* remaining, const char16_t* options) override;

 private:
  std::mutex mutex_;
  VideoConverter picture_;
  SoundConverter sound_;
};

}  // namespace drevo
