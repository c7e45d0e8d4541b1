// The service object, which makes frames. include/drevo/platform.h says what its operations do.
#pragma once

#include "core/platform_service.h"
#include "drevo/platform.h"
#include "platform/com/com_object.h"

namespace drevo {

/// Has no state.
class PlatformService final : public ComObject<IPlatformService, IPlatformBufferAllocator, ILentPictures> {
 public:
  // One lasting instance is enough, since no call leaves anything behind in it.
  PlatformService() : ComObject(Lifetime::kPermanent) {}

  // IPlatformService
  HRESULT ImportFrame(IUnknown* frame, IPlatformFrame** local, int32_t forceCopy) override;
  // Of `flags`, kClonePrivatePictureBit is the one looked at: with it the copy gets pixels of its
  // own, without it the copy may share them.
  HRESULT CopyFrame(IUnknown* frame, IPlatformFrame** copy, uint32_t flags, int32_t unused) override;
  // `audioSamples` counts samples, not bytes; the format's audio part gives the size. A null
  // `format` answers E_POINTER, and `options` has no effect.
  HRESULT CreateFrameFromFormat(const FormatDescriptor* format, const uint8_t* video, uint32_t audioSamples,
                                const uint8_t* audio, IPlatformFrame** frame, const char16_t* options) override;
  // A null path answers E_POINTER; `options` has no effect.
  HRESULT LoadImage(const char16_t* path, IPlatformFrame** frame, const char16_t* options) override;
  HRESULT CreateFrame(uint32_t videoBytes, IPlatformFrame** frame) override;

  // IPlatformBufferAllocator
  HRESULT AllocateFrame(uint32_t videoBytes, uint32_t audioBytes, uint32_t unused,
                        IPlatformMediaFrame** frame) override;
  // The same as AllocateFrame with no bytes of audio.
  HRESULT AllocateBuffer(uint32_t videoBytes, IPlatformMediaFrame** frame) override;

  // ILentPictures
  HRESULT CreateFrameOver(std::span<uint8_t> picture, std::shared_ptr<const void> keeper, bool ownerReadsIt,
                          IPlatformFrame** frame) override;
};

}  // namespace drevo
