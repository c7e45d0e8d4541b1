// All that a frame holds, as a value. A copy shares the picture and owns the rest.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drevo/com_ptr.h"
#include "drevo/platform.h"
#include "host/frame/picture_block.h"

namespace drevo {

/// Bytes or, when there are none, a number.
struct NamedValue {
  /// A copy of `count` bytes or, for 0, the pointer's own value.
  static NamedValue From(uint32_t count, const void* data);

  std::vector<uint8_t> bytes;
  uint64_t number = 0;
};

struct FrameContents {
  template <class Item>
  using Named = std::map<std::u16string, Item, std::less<>>;

  FormatDescriptor format;  ///< As it was set: nothing says that it fits the buffers.
  FrameTimeRecord time;
  std::shared_ptr<PictureBlock> picture;
  std::vector<uint8_t> audio;
  Named<NamedValue> values;
  Named<std::u16string> texts;
  Named<ComPtr<IPlatformFrame>> frames;

  /// The video format with what a table format implies filled in; nothing unless the picture block holds all of such a
  /// picture. Whatever touches pixels goes by this.
  std::optional<VideoFormatDesc> PictureFormat() const;

  /// The bytes of that picture; without one, the whole block.
  std::span<uint8_t> PictureBytes() const;

  /// Gives these contents a picture that no other frame sees.
  void UnsharePicture();

  /// Replaces the picture by one of this format, not cleared. Throws std::bad_alloc.
  uint8_t* AllocatePicture(const VideoFormatDesc& video);

  /// Replaces the audio by a copy of `data`, or by silence when that is null. Throws std::bad_alloc.
  void SetAudio(int64_t bytes, const uint8_t* data);
};

/// Replaces the picture by a copy of part of it. E_INVALIDARG when `rect` leaves no pixel or does not lie inside it.
HRESULT CropPicture(FrameContents& contents, const FrameRect& rect);

}  // namespace drevo
