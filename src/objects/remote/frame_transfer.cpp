#include "objects/remote/frame_transfer.h"

#include <cstring>

#include "core/platform_service.h"
#include "media/format/format_descriptor.h"
#include "media/format/pixel_layout.h"
#include "media/format/video_format.h"

namespace drevo {
namespace {

/// How deep frames may be attached to frames.
constexpr int kMaxDepth = 4;
/// Beyond any picture, and small enough for sizes to be worked out without overflow.
constexpr int32_t kMaxSide = 1 << 16;

/// Each item is a set flag, its name and what `write` adds; a clear flag ends the list.
template <class Write>
void WriteItems(MessageWriter& message, IPlatformFrame& frame, NamedItemKind kind, Write write) {
  Bstr name;
  for (uint32_t i = 0; message.PutFlag(frame.GetItemName(kind, i, name.Put()) == S_OK); ++i) {
    message.PutText(name.View());
    write(name.Get());
  }
}

template <class Read>
void ReadItems(MessageReader& message, Read read) {
  while (message.Ok() && message.GetFlag()) read(message.GetText().c_str());
}

void WriteFrame(MessageWriter& message, IPlatformFrame& frame, int depth) {
  FormatDescriptor format;
  FrameInfo info;
  frame.GetFormat(&format, nullptr);
  frame.GetInfo(&info);
  message.Put(format);
  message.Put(info.time);
  const auto lendable = Query<ILendablePicture>(&frame);
  message.PutBulk({info.video, info.video ? info.videoBytes : 0}, lendable ? lendable->GetLendableBlock() : nullptr);
  message.PutBytes({info.audio, info.audio ? info.audioBytes : 0});

  WriteItems(message, frame, kNamedValue, [&](const char16_t* name) {
    uint32_t bytes = 0;
    uint64_t value = 0;
    frame.GetNamedValue(name, &bytes, &value);
    message.PutBytes({reinterpret_cast<const uint8_t*>(value), bytes});
    if (bytes == 0) message.Put(value);
  });
  WriteItems(message, frame, kNamedText, [&](const char16_t* name) {
    Bstr text;
    frame.GetNamedText(name, text.Put());
    message.PutText(text.View());
  });
  WriteItems(message, frame, kNamedFrame, [&](const char16_t* name) {
    ComPtr<IPlatformFrame> attached;
    frame.GetNamedFrame(name, attached.Put());
    if (message.PutFlag(attached && depth < kMaxDepth)) WriteFrame(message, *attached, depth + 1);
  });
}

/// Whether a host that goes by `video` stays within `bytes` bytes.
bool FitsInto(VideoFormatDesc video, size_t bytes) {
  if (video.width < 0 || video.width > kMaxSide || video.height < -kMaxSide || video.height > kMaxSide) return false;
  if (video.rowBytes == 0 || video.height == 0) NormalizeVideoProps(video, /*fromTable=*/false);
  return video.rowBytes >= GetRowBytes(video.fourcc, video.width) &&
         GetFrameSizeBytes(video) <= static_cast<int64_t>(bytes);
}

/// A frame with `picture`: the very bytes where `loan` keeps them and the platform takes such a picture, else a copy.
ComPtr<IPlatformFrame> CreateFrameWith(ByteSpan picture, std::shared_ptr<const void> loan, bool writable) {
  static_assert(Channel::kBulkAlignment % ILentPictures::kAlignment == 0 &&
                Channel::kBulkSlack >= ILentPictures::kSlack);
  IPlatformService* const service = GetPlatformFactory();
  if (!service) throw std::bad_alloc();
  ComPtr<IPlatformFrame> frame;
  if (const auto lending = loan ? Query<ILentPictures>(service) : nullptr) {
    // A kept bulk is the receiver's to write into, unless it lies in the sender's own block.
    const std::span pixels(const_cast<uint8_t*>(picture.data()), picture.size());
    if (Succeeded(lending->CreateFrameOver(pixels, std::move(loan), !writable, frame.Put()))) return frame;
  }
  if (Failed(service->CreateFrame(static_cast<uint32_t>(picture.size()), frame.Put()))) throw std::bad_alloc();
  // Not std::ranges::copy, which copies a span into a pointer byte by byte.
  if (uint8_t* pixels = nullptr; Succeeded(frame->GetVideo(0, &pixels)) && pixels && !picture.empty()) {
    std::memcpy(pixels, picture.data(), picture.size());
  }
  return frame;
}

ComPtr<IPlatformFrame> ReadFrame(MessageReader& message, int depth) {
  const auto format = message.Get<FormatDescriptor>();
  const auto time = message.Get<FrameTimeRecord>();
  const ByteSpan picture = message.GetBulk();
  const ByteSpan audio = message.GetBytes();
  if (depth > kMaxDepth || (!picture.empty() && !FitsInto(format.video, picture.size()))) message.Reject();
  if (!message.Ok()) return nullptr;

  const ComPtr<IPlatformFrame> frame = CreateFrameWith(picture, message.LoanOf(picture), message.IsBulkWritable());
  frame->SetFormat(&format, nullptr);
  frame->SetTime(&time);
  if (!audio.empty() && Failed(frame->SetAudio(&format.audio, static_cast<uint32_t>(audio.size()), audio.data()))) {
    throw std::bad_alloc();
  }
  ReadItems(message, [&](const char16_t* name) {
    const ByteSpan bytes = message.GetBytes();
    const void* const data = bytes.empty() ? reinterpret_cast<const void*>(message.Get<uint64_t>()) : bytes.data();
    frame->SetNamedData(name, static_cast<uint32_t>(bytes.size()), data);
  });
  ReadItems(message, [&](const char16_t* name) { frame->SetNamedText(name, message.GetText().c_str()); });
  ReadItems(message, [&](const char16_t* name) {
    if (message.GetFlag()) frame->SetNamedFrame(name, ReadFrame(message, depth + 1).Get());
  });
  return message.Ok() ? frame : nullptr;
}

}  // namespace

void WriteFrame(MessageWriter& message, IPlatformFrame& frame) { WriteFrame(message, frame, 0); }
ComPtr<IPlatformFrame> ReadFrame(MessageReader& message) { return ReadFrame(message, 0); }

}  // namespace drevo
