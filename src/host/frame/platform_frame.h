// The frame object. include/drevo/platform.h says what its operations do.
#pragma once

#include <mutex>

#include "core/platform_service.h"
#include "host/frame/frame_contents.h"
#include "platform/com/com_object.h"

namespace drevo {

/// Any thread may call anything. Drawing never reaches a picture that another frame shares.
class PlatformFrame final : public ComObject<IPlatformFrame, IPlatformObject, ILendablePicture> {
 public:
  /// Answered only by frames of this class, with the object itself.
  static constexpr GUID kIid = MakeGuid("7B0E5C52-9A41-4D6E-8F3B-2C6D1A90E4F7");

  explicit PlatformFrame(FrameContents contents) : contents_(std::move(contents)) {}

  FrameContents Contents() const;

  // Both interfaces
  HRESULT GetTime(FrameTimeRecord* time) override;
  HRESULT SetTime(const FrameTimeRecord* time) override;

  // IPlatformFrame
  HRESULT GetProcessId(uint32_t* processId) override;
  HRESULT GetFormat(FormatDescriptor* format, uint32_t* unused) override;
  HRESULT SetFormat(const FormatDescriptor* format, const char16_t* audioChannels) override;
  HRESULT GetInfo(FrameInfo* info) override;
  HRESULT GetAudio(uint32_t* bytes, uint8_t** data) override;
  HRESULT AllocateAudio(const AudioFormatDesc* format, uint32_t samples) override;
  HRESULT SetAudio(const AudioFormatDesc* format, uint32_t bytes, const uint8_t* data) override;
  HRESULT SetAudioGain(const char16_t* channel, double startGain, double endGain) override;
  HRESULT GetVideo(int32_t plane, uint8_t** data) override;
  HRESULT Clone(IPlatformFrame** clone, uint32_t flags, int32_t unused) override;
  HRESULT DrawImage(IPlatformFrame* image, int32_t x, int32_t y, double opacity) override;
  HRESULT GetItemName(NamedItemKind kind, uint32_t index, BSTR* name) override;
  HRESULT GetNamedValue(const char16_t* name, uint32_t* bytes, uint64_t* value) override;
  HRESULT SetNamedData(const char16_t* name, uint32_t bytes, const void* data) override;
  HRESULT GetNamedFrame(const char16_t* name, IPlatformFrame** frame) override;
  HRESULT SetNamedFrame(const char16_t* name, IPlatformFrame* frame) override;
  HRESULT GetNamedText(const char16_t* name, BSTR* text) override;
  HRESULT SetNamedText(const char16_t* name, const char16_t* text) override;
  HRESULT DrawText(const char16_t* text, double scale, uint32_t colour, uint32_t placement, uint32_t flags) override;

  // IPlatformMediaFrame
  HRESULT GetFormat(FormatDescriptor* format) override { return GetFormat(format, nullptr); }
  HRESULT SetFormat(const FormatDescriptor* format) override { return SetFormat(format, nullptr); }
  HRESULT GetAudioPointer(int32_t index, uint8_t** data) override;
  HRESULT GetVideoPointer(int32_t index, uint8_t** data) override { return GetVideo(index, data); }
  HRESULT SetNamedData(uint32_t name, uint32_t bytes, const void* data) override;
  HRESULT Clone(IPlatformMediaFrame** clone, uint32_t flags, int32_t unused) override;
  HRESULT Crop(uint32_t unused, const FrameRect* rect, IPlatformMediaFrame** cropped) override;
  HRESULT SetAudio(uint32_t bytes, const uint8_t* data) override;
  HRESULT GetData(FrameTimeRecord* time, FormatDescriptor* format, uint32_t* audioBytes, uint8_t** audio,
                  uint32_t* videoBytes, uint8_t** video) override;

  // ILendablePicture
  const LendableBlock* GetLendableBlock() override;

 private:
  HRESULT QueryOtherInterface(const GUID& iid, void** object) override;

  /// Runs `body` under the lock and answers its result, or that of what it threw.
  template <class Body>
  HRESULT Locked(Body&& body);
  template <class Draw>
  HRESULT DrawOnPicture(Draw&& draw);
  HRESULT KeepAudioChannels(std::u16string_view list);

  mutable std::mutex mutex_;
  FrameContents contents_;
};

/// Hands out a new frame with the contents that `fill` has set, unless that fails. No exception gets out.
template <class Interface, class Fill>
HRESULT MakeFrame(Interface** frame, Fill&& fill) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  return Guarded([&] {
    FrameContents contents;
    const HRESULT result = fill(contents);
    if (Succeeded(result)) *frame = MakeComObject<PlatformFrame>(std::move(contents)).Detach();
    return result;
  });
}

}  // namespace drevo
