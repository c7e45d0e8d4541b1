/*
 * Makes the turned frame in two stages. First the source is checked and the new format and its
 * size are worked out, so that a picture that cannot be turned costs no allocation. From the
 * allocation on, one HRESULT is carried along and each step runs only while the earlier ones
 * succeeded.
 */
#include "media/picture/rotate_frame.h"

#include "media/format/video_format.h"

namespace drevo {
namespace {

/// A descriptor may leave its picture to the format table.
VideoFormatDesc Completed(VideoFormatDesc video) {
  if (video.rowBytes == 0 || video.height == 0) NormalizeVideoProps(video, /*fromTable=*/false);
  return video;
}

// Either shape ends with the source's fourcc, because the turn moves pixels and does not convert
// them. The row size is worked out last, as it depends on both layout and width, and those of a
// target may have just changed.
VideoFormatDesc TurnedFormat(const VideoFormatDesc& source, const VideoFormatDesc* target) {
  const bool isGiven = target && IsUsableVideoFormat(*target);
  VideoFormatDesc video = isGiven ? *target : TurnedShape(source);
  if (!isGiven) RenewTableFormat(video);
  video.fourcc = source.fourcc;
  video.width = std::abs(video.width);
  video.height = RowCount(video);
  video.rowBytes = GetRowBytesForDesc(video);
  return Completed(video);
}

/// Attached frames stay behind: they are pictures that were not turned.
void CopyNamedItems(IPlatformFrame& from, IPlatformFrame& to) {
  Bstr name;
  for (uint32_t i = 0; from.GetItemName(kNamedValue, i, name.Put()) == S_OK; ++i) {
    uint32_t bytes = 0;
    uint64_t value = 0;
    // A value that cannot be read is skipped, while a name that cannot be read ends the loop.
    if (from.GetNamedValue(name.Get(), &bytes, &value) != S_OK) continue;
    // The 64-bit value is taken as the address of the item's data, `bytes` long.
    to.SetNamedData(name.Get(), bytes, reinterpret_cast<const void*>(value));
  }
  for (uint32_t i = 0; from.GetItemName(kNamedText, i, name.Put()) == S_OK; ++i) {
    if (Bstr text; from.GetNamedText(name.Get(), text.Put()) == S_OK) to.SetNamedText(name.Get(), text.Get());
  }
}

// Only the audio decides the result. Named items are copied as far as both frames offer the
// interface for them, and a failure there is ignored.
HRESULT CopyAttributes(IPlatformMediaFrame& from, IPlatformMediaFrame& to) {
  const ComPtr<IPlatformFrame> namedFrom = Query<IPlatformFrame>(&from);
  const ComPtr<IPlatformFrame> namedTo = Query<IPlatformFrame>(&to);
  if (namedFrom && namedTo) CopyNamedItems(*namedFrom, *namedTo);

  uint32_t bytes = 0;
  uint8_t* audio = nullptr;
  const HRESULT result = from.GetData(nullptr, nullptr, &bytes, &audio, nullptr, nullptr);
  return Failed(result) || bytes == 0 ? result : to.SetAudio(bytes, audio);
}

}  // namespace

HRESULT RotateVideoFrame(IPlatformBufferAllocator* allocator, TurnDirection direction, IPlatformMediaFrame* source,
                         ComPtr<IPlatformMediaFrame>& turned, const VideoFormatDesc* target, bool copyAttributes) {
  if (!allocator || !source) return E_INVALIDARG;
  FormatDescriptor format;
  if (Failed(source->GetFormat(&format)) || !IsUsableVideoFormat(format.video)) return kErrUnsupportedFormat;
  uint8_t* picture = nullptr;
  if (Failed(source->GetVideoPointer(0, &picture)) || !picture) return E_UNEXPECTED;
  const VideoFormatDesc from = Completed(format.video);
  if (!CanTurnLayout(from.fourcc)) return E_NOTIMPL;

  // An empty descriptor makes the new frame describe its picture and nothing else.
  if (!copyAttributes) format = {};
  format.video = TurnedFormat(from, target);
  const int64_t bytes = GetFrameSizeBytes(format.video);
  // AllocateBuffer takes 32 bits, and the cast below would cut a larger size short.
  if (bytes > UINT32_MAX) return E_OUTOFMEMORY;

  ComPtr<IPlatformMediaFrame> frame;
  FrameTimeRecord time;
  uint8_t* canvas = nullptr;
  HRESULT result = allocator->AllocateBuffer(static_cast<uint32_t>(bytes), frame.Put());
  if (Succeeded(result) && copyAttributes) result = CopyAttributes(*source, *frame);
  // A source without a time is no failure: the new frame then simply gets none.
  if (Succeeded(result) && Succeeded(source->GetTime(&time))) result = frame->SetTime(&time);
  if (Succeeded(result)) result = frame->SetFormat(&format);
  if (Succeeded(result)) result = frame->GetVideoPointer(0, &canvas);
  if (Succeeded(result))
    result = RotateFrameQuarterTurn(picture, canvas, from, format.video, direction, IsInterlaced(from));
  if (Succeeded(result)) turned = std::move(frame);
  return result;
}

}  // namespace drevo
