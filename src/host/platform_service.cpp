/*
 * Builds frames by giving MakeFrame a callback that fills a FrameContents and answers with an
 * HRESULT. The callbacks differ in where the contents come from: another frame, a format with
 * optional samples, an image file, bare byte counts or memory lent by the caller. Nothing is kept
 * between calls, so they need no order.
 */
#include "host/platform_service.h"

#include <algorithm>

#include "host/frame/frame_import.h"
#include "host/frame/platform_frame.h"
#include "host/image_file.h"
#include "media/format/format_descriptor.h"
#include "media/picture/fill.h"

namespace drevo {
namespace {

// Gives memory but sets no format. With `videoBytes` 0 there is no picture block at all, while
// SetAudio is called even for 0 bytes.
HRESULT AllocateBuffers(FrameContents& contents, uint32_t videoBytes, uint32_t audioBytes) {
  if (videoBytes > 0) contents.picture = std::make_shared<PictureBlock>(int64_t{videoBytes});
  contents.SetAudio(audioBytes, nullptr);
  return S_OK;
}

HRESULT FillPicture(FrameContents& contents, const VideoFormatDesc& given, const uint8_t* pixels) {
  VideoFormatDesc video = given;
  // A table format must not overrule the size of the caller's pixels.
  NormalizeVideoProps(video, /*fromTable=*/given.formatId == eMVF_Custom);
  // A row size that is still too small here grows to the least that the width needs; a larger one
  // stays, as padding.
  video.rowBytes = std::max(video.rowBytes, GetRowBytes(video.fourcc, video.width));
  // Without pixels an unusable video format is no error: the frame then has no picture, which
  // allows one that carries audio alone.
  if (!IsUsableVideoFormat(video)) return pixels ? kErrUnsupportedFormat : S_OK;
  // The pixels are copied below as one block, so a stated row size must equal the one used here; 0
  // states none.
  if (pixels && given.rowBytes != 0 && given.rowBytes != video.rowBytes) return E_INVALIDARG;

  uint8_t* picture = contents.AllocatePicture(video);
  if (!contents.PictureFormat()) return kErrUnsupportedFormat;
  if (pixels) {
    // Reads as many bytes as the allocated picture has, padding included, so the caller's block
    // must be that long.
    std::copy_n(pixels, contents.picture->Size(), picture);
  } else {
    FillFrameBlack(video, picture);
  }
  return S_OK;
}

}  // namespace

HRESULT PlatformService::ImportFrame(IUnknown* frame, IPlatformFrame** local, int32_t forceCopy) {
  // One of our own frames is handed back itself, so both holders see the same picture; `forceCopy`
  // or a foreign frame leads to a private copy.
  if (const auto ours = Query<PlatformFrame>(frame); ours && !forceCopy) return ours.CopyTo(local);
  return CopyFrame(frame, local, kClonePrivatePicture, 0);
}

HRESULT PlatformService::CopyFrame(IUnknown* frame, IPlatformFrame** copy, uint32_t flags, int32_t) {
  return MakeFrame(copy, [&](FrameContents& contents) {
    const HRESULT result = ReadFrameContents(frame, contents);
    // Comes after the read, because until then there is no picture that could be shared with the
    // source.
    if (flags & kClonePrivatePictureBit) contents.UnsharePicture();
    return result;
  });
}

HRESULT PlatformService::CreateFrameFromFormat(const FormatDescriptor* format, const uint8_t* video,
                                               uint32_t audioSamples, const uint8_t* audio, IPlatformFrame** frame,
                                               const char16_t*) {
  return MakeFrame(frame, [&](FrameContents& contents) {
    if (!format) return E_POINTER;
    contents.format = *format;
    contents.SetAudio(AudioSamplesToBytes(format->audio, audioSamples), audio);
    return FillPicture(contents, format->video, video);
  });
}

HRESULT PlatformService::LoadImage(const char16_t* path, IPlatformFrame** frame, const char16_t*) {
  return MakeFrame(frame, [&](FrameContents& contents) { return path ? LoadImageFile(path, contents) : E_POINTER; });
}

HRESULT PlatformService::CreateFrame(uint32_t videoBytes, IPlatformFrame** frame) {
  return MakeFrame(frame, [&](FrameContents& contents) { return AllocateBuffers(contents, videoBytes, 0); });
}

HRESULT PlatformService::CreateFrameOver(std::span<uint8_t> picture, std::shared_ptr<const void> keeper,
                                         bool ownerReadsIt, IPlatformFrame** frame) {
  if (reinterpret_cast<uintptr_t>(picture.data()) % ILentPictures::kAlignment != 0) return E_INVALIDARG;
  return MakeFrame(frame, [&](FrameContents& contents) {
    // The block holds `keeper`, which keeps the lent memory alive for as long as the block needs
    // it.
    contents.picture = std::make_shared<PictureBlock>(picture, std::move(keeper), ownerReadsIt);
    return S_OK;
  });
}

HRESULT PlatformService::AllocateFrame(uint32_t videoBytes, uint32_t audioBytes, uint32_t,
                                       IPlatformMediaFrame** frame) {
  return MakeFrame(frame, [&](FrameContents& contents) { return AllocateBuffers(contents, videoBytes, audioBytes); });
}

HRESULT PlatformService::AllocateBuffer(uint32_t videoBytes, IPlatformMediaFrame** frame) {
  return AllocateFrame(videoBytes, 0, 0, frame);
}

}  // namespace drevo
