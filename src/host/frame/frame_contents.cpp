/*
 * Checks and replaces the buffers of a frame. PictureFormat compares the label with the block, and
 * PictureBytes and CropPicture build on its answer rather than on the raw label. Pictures are
 * replaced by new blocks instead of being resized, so other holders of the old block keep it
 * intact.
 */
#include "host/frame/frame_contents.h"

#include <algorithm>
#include <new>

#include "media/picture/geometry.h"
#include "media/picture/picture_view.h"

namespace drevo {

NamedValue NamedValue::From(uint32_t count, const void* data) {
  // The pointer is not followed here; its value is the number.
  if (count == 0) return {.number = reinterpret_cast<uintptr_t>(data)};
  const auto* first = static_cast<const uint8_t*>(data);
  return {.bytes = std::vector(first, first + count)};
}

std::optional<VideoFormatDesc> FrameContents::PictureFormat() const {
  // Works on a copy, so the label stays as it was set.
  VideoFormatDesc video = format.video;
  if (video.rowBytes == 0 || video.height == 0) NormalizeVideoProps(video, /*fromTable=*/false);
  if (!picture || !IsUsableVideoFormat(video) || video.width < 1 || video.height == 0) return std::nullopt;

  const int64_t pixelBytes = PixelBytes(video.fourcc, video.width);
  if (pixelBytes < 1 || video.rowBytes < pixelBytes) return std::nullopt;
  // The last check, because the frame size means something only once width, height and row bytes
  // have passed.
  if (GetFrameSizeBytes(video) > static_cast<int64_t>(picture->Size())) return std::nullopt;
  return video;
}

std::span<uint8_t> FrameContents::PictureBytes() const {
  if (!picture) return {};
  const std::optional<VideoFormatDesc> video = PictureFormat();
  return {picture->Data(), video ? static_cast<size_t>(GetFrameSizeBytes(*video)) : picture->Size()};
}

// To be called before writing to the pixels. The copy is complete before the old block is let go.
void FrameContents::UnsharePicture() {
  if (picture && (picture.use_count() > 1 || picture->IsReadElsewhere()))
    picture = std::make_shared<PictureBlock>(PictureBytes());
}

// The pointer is good for as long as something holds the new block.
uint8_t* FrameContents::AllocatePicture(const VideoFormatDesc& video) {
  picture = std::make_shared<PictureBlock>(GetFrameSizeBytes(video));
  format.video = video;
  return picture->Data();
}

void FrameContents::SetAudio(int64_t bytes, const uint8_t* data) {
  if (bytes > INT32_MAX) throw std::bad_alloc();
  // `data` may point into the present audio.
  audio = data ? std::vector<uint8_t>(data, data + bytes) : std::vector<uint8_t>(bytes);
}

HRESULT CropPicture(FrameContents& contents, const FrameRect& rect) {
  const std::optional<VideoFormatDesc> whole = contents.PictureFormat();
  if (!whole || IsPlanarVideoFormat(whole->fourcc)) return kErrUnsupportedFormat;
  // Right and bottom are exclusive, so they may equal the width and the row count.
  if (rect.left < 0 || rect.top < 0 || rect.right > whole->width || rect.bottom > RowCount(*whole)) return E_INVALIDARG;

  // Keeps the old block alive through the copy, since AllocatePicture replaces it. All checks come
  // before that, so a rejected rectangle leaves the contents unchanged.
  const std::shared_ptr<PictureBlock> source = contents.picture;
  const PictureView from = ViewOf(*whole, source->Data(), rect);
  if (from.IsEmpty()) return E_INVALIDARG;

  VideoFormatDesc part = CropVideoFormat(*whole, rect);
  RenewTableFormat(part);
  CopyPixels(from, ViewOf(part, contents.AllocatePicture(part)));
  return S_OK;
}

}  // namespace drevo
