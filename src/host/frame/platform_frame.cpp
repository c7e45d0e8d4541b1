/*
 * Implements a frame as one FrameContents behind one mutex. Getters copy fields out or hand out
 * addresses into the contents, and setters replace parts of them; work that may throw mostly runs
 * through Locked, which turns exceptions into results. Clones and crops start from a snapshot
 * taken by Contents and become new frames through MakeFrame. Frames made this way can share a
 * picture block, so drawing goes through DrawOnPicture, which unshares the block before it writes.
 * The mutex is not recursive: code that holds it must not call a method that takes it again.
 */
#include "host/frame/platform_frame.h"

#include <algorithm>
#include <cmath>

#include "core/value/fourcc.h"
#include "host/frame/audio_effects.h"
#include "host/frame/frame_import.h"
#include "host/frame/overlay.h"
#include "host/frame/text_overlay.h"
#include "media/format/format_descriptor.h"
#include "platform/os/process.h"
#include "platform/text/number.h"
#include "props/value_lists.h"

namespace drevo {
namespace {

template <class T, class Value>
void StoreIfAsked(T* out, const Value& value) {
  if (out) *out = static_cast<T>(value);
}

// The result points into `items`, so it may be used only while the frame's lock is held.
template <class Item>
const Item* Find(const FrameContents::Named<Item>& items, const char16_t* name) {
  const auto found = items.find(ViewOf(name));
  return found != items.end() ? &found->second : nullptr;
}

// The clone shares the picture block with its source unless the flag asks for one of its own. The
// source is locked only while Contents copies.
template <class Interface>
HRESULT CloneAs(const PlatformFrame& frame, Interface** clone, uint32_t flags) {
  return MakeFrame(clone, [&](FrameContents& contents) {
    contents = frame.Contents();
    if (flags & kClonePrivatePictureBit) contents.UnsharePicture();
    return S_OK;
  });
}

}  // namespace

// The lock is taken outside Guarded and so is still held while an exception from `body` becomes a
// result. `body` must work on `contents_` directly, since the public methods would lock again.
template <class Body>
HRESULT PlatformFrame::Locked(Body&& body) {
  const std::scoped_lock lock(mutex_);
  return Guarded(body);
}

FrameContents PlatformFrame::Contents() const {
  const std::scoped_lock lock(mutex_);
  return contents_;
}

// Stores the address as a PlatformFrame and not as one of its interfaces, because
// ReadFrameContents queries for the class itself and then calls Contents on it.
HRESULT PlatformFrame::QueryOtherInterface(const GUID& iid, void** object) {
  if (iid != kIid) return E_NOINTERFACE;
  AddRef();
  *object = this;
  return S_OK;
}

const LendableBlock* PlatformFrame::GetLendableBlock() {
  const std::scoped_lock lock(mutex_);
  return contents_.picture ? contents_.picture->Lendable() : nullptr;
}

HRESULT PlatformFrame::GetProcessId(uint32_t* processId) {
  StoreIfAsked(processId, CurrentProcessId());
  return processId ? S_OK : E_POINTER;
}

// Format, time and buffers

HRESULT PlatformFrame::GetData(FrameTimeRecord* time, FormatDescriptor* format, uint32_t* audioBytes, uint8_t** audio,
                               uint32_t* videoBytes, uint8_t** video) {
  // The lock makes the answers agree with one another, but it does not pin the buffers. The
  // addresses hold only until the audio or the picture is replaced, which drawing on a shared
  // picture also does, or the frame goes away.
  const std::scoped_lock lock(mutex_);
  StoreIfAsked(time, contents_.time);
  StoreIfAsked(format, contents_.format);
  // Changes the caller's copy only; the stored format keeps its `formatId`.
  if (format && !contents_.picture) format->video.formatId = eMVF_Disabled;
  StoreIfAsked(audioBytes, contents_.audio.size());
  // `data()` of an empty buffer need not be null, and ReadFrameContents takes a non-null address
  // to mean that there is audio.
  StoreIfAsked(audio, contents_.audio.empty() ? nullptr : contents_.audio.data());
  if (videoBytes) *videoBytes = static_cast<uint32_t>(contents_.PictureBytes().size());
  StoreIfAsked(video, contents_.picture ? contents_.picture->Data() : nullptr);
  return S_OK;
}

HRESULT PlatformFrame::GetInfo(FrameInfo* info) {
  if (!info) return E_POINTER;
  FormatDescriptor format;
  // One call fetches everything, so times, sizes and addresses come from the same moment. Its
  // result can be ignored, as GetData has no failing path.
  GetData(&info->time, &format, &info->audioBytes, &info->audio, &info->videoBytes, &info->video);
  info->videoFormat = format.video;
  info->audioFormat = format.audio;
  return S_OK;
}

HRESULT PlatformFrame::GetFormat(FormatDescriptor* format, uint32_t* unused) {
  StoreIfAsked(unused, 0);
  return format ? GetData(nullptr, format, nullptr, nullptr, nullptr, nullptr) : E_POINTER;
}

HRESULT PlatformFrame::SetFormat(const FormatDescriptor* format, const char16_t* audioChannels) {
  // Without a format, the call selects audio channels instead; with one, `audioChannels` is
  // ignored. This comes before the lock because KeepAudioChannels takes it itself.
  if (!format) return audioChannels ? KeepAudioChannels(audioChannels) : E_POINTER;
  const std::scoped_lock lock(mutex_);
  contents_.format = *format;
  return S_OK;
}

HRESULT PlatformFrame::GetTime(FrameTimeRecord* time) {
  return time ? GetData(time, nullptr, nullptr, nullptr, nullptr, nullptr) : E_POINTER;
}

HRESULT PlatformFrame::SetTime(const FrameTimeRecord* time) {
  if (!time) return E_POINTER;
  const std::scoped_lock lock(mutex_);
  contents_.time = *time;
  return S_OK;
}

HRESULT PlatformFrame::Clone(IPlatformFrame** clone, uint32_t flags, int32_t) { return CloneAs(*this, clone, flags); }

HRESULT PlatformFrame::Clone(IPlatformMediaFrame** clone, uint32_t flags, int32_t) {
  return CloneAs(*this, clone, flags);
}

// Audio

HRESULT PlatformFrame::GetAudio(uint32_t* bytes, uint8_t** data) {
  return GetData(nullptr, nullptr, bytes, data, nullptr, nullptr);
}

HRESULT PlatformFrame::GetAudioPointer(int32_t index, uint8_t** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  // The audio is one buffer, so 0 is the only index. Any other leaves the caller with null.
  return index == 0 ? GetAudio(nullptr, data) : kErrBadIndex;
}

HRESULT PlatformFrame::AllocateAudio(const AudioFormatDesc* format, uint32_t samples) {
  if (!format) return E_POINTER;
  if (!IsUsableAudioFormat(*format)) return E_INVALIDARG;
  // Counted in 64 bits, as the product may not fit the 32-bit size. At 4 bytes for a sample of all
  // channels, 1073741824 samples need 4294967296 bytes, one more than UINT32_MAX.
  const int64_t bytes = AudioSamplesToBytes(*format, samples);
  return bytes <= UINT32_MAX ? SetAudio(format, static_cast<uint32_t>(bytes), nullptr) : E_OUTOFMEMORY;
}

HRESULT PlatformFrame::SetAudio(const AudioFormatDesc* format, uint32_t bytes, const uint8_t* data) {
  return Locked([&] {
    // The buffer comes first: if allocating it throws, the format still describes the old audio.
    contents_.SetAudio(bytes, data);
    if (format) contents_.format.audio = *format;
    return S_OK;
  });
}

HRESULT PlatformFrame::SetAudio(uint32_t bytes, const uint8_t* data) { return SetAudio(nullptr, bytes, data); }

HRESULT PlatformFrame::KeepAudioChannels(std::u16string_view list) {
  // Any other text would read as channel 0.
  if (list.find_first_of(u"0123456789") == list.npos) return E_INVALIDARG;
  return Locked([&] {
    AudioFormatDesc& format = contents_.format.audio;
    const std::vector<int32_t> channels = ParseIntList(list);
    if (std::ssize(channels) > kMaxAudioChannels) return E_INVALIDARG;
    if (!IsUsableAudioFormat(format)) return S_FALSE;
    // SelectChannels needs the format that the old samples are in, so the channel count may change
    // only afterwards. Keeping two channels out of six sets it to 2.
    contents_.audio = SelectChannels(format, contents_.audio, channels);
    format.channels = static_cast<int32_t>(channels.size());
    format.trackMask = 0;
    return S_OK;
  });
}

HRESULT PlatformFrame::SetAudioGain(const char16_t* channel, double startGain, double endGain) {
  if (std::isnan(startGain) || std::isnan(endGain)) return E_INVALIDARG;
  // A gain of 0 at both ends means no change, not silence. NaN is refused above because it would
  // pass this comparison.
  if (startGain == 0 && endGain == 0) return S_OK;

  std::optional<int32_t> index;
  // With no channel named, `index` stays empty and ApplyGain gets no single channel. Text that
  // follows a leading number is not looked at.
  if (!ViewOf(channel).empty()) {
    const Scanned<int32_t> number = ScanInt32(channel);
    if (number.length == 0) return E_INVALIDARG;
    index = number.value;
  }
  const std::scoped_lock lock(mutex_);
  const AudioFormatDesc& format = contents_.format.audio;
  if (!IsUsableAudioFormat(format)) return S_FALSE;
  // Tested under the lock, since another thread could change the channel count between the test
  // and its use.
  if (index && (*index < 0 || *index >= format.channels)) return kErrBadIndex;
  ApplyGain(format, contents_.audio, index, startGain, endGain);
  return S_OK;
}

// Picture

HRESULT PlatformFrame::GetVideo(int32_t plane, uint8_t** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  const std::scoped_lock lock(mutex_);
  if (!contents_.picture) return S_FALSE;

  // Plane 0 is answered without asking for the format, so the start of a picture can be had even
  // where PictureFormat gives nothing.
  const std::optional<VideoFormatDesc> video = plane != 0 ? contents_.PictureFormat() : std::nullopt;
  const PlaneLayout planes = video ? GetPlaneLayout(video->fourcc, video->rowBytes, RowCount(*video)) : PlaneLayout();
  if (plane < 0 || plane >= planes.count) return kErrBadIndex;
  *data = contents_.picture->Data() + planes.offset[plane];
  return S_OK;
}

HRESULT PlatformFrame::Crop(uint32_t, const FrameRect* rect, IPlatformMediaFrame** cropped) {
  return MakeFrame(cropped, [&](FrameContents& contents) {
    // Cropping works on a snapshot, outside this frame's lock, and leaves this frame's contents as
    // they are. A null `rect` fails, and MakeFrame then hands out no frame.
    contents = Contents();
    return rect ? CropPicture(contents, *rect) : E_POINTER;
  });
}

template <class Draw>
HRESULT PlatformFrame::DrawOnPicture(Draw&& draw) {
  return Locked([&] {
    const std::optional<VideoFormatDesc> video = contents_.PictureFormat();
    if (!video || !CanDrawOn(video->fourcc)) return kErrUnsupportedFormat;
    // Must come before the address is taken, as the picture may move to a new block. Frames that
    // shared the old block keep their pixels. The format is tested earlier so that a refused call
    // costs no copy.
    contents_.UnsharePicture();
    draw(ViewOf(*video, contents_.picture->Data()));
    return S_OK;
  });
}

HRESULT PlatformFrame::DrawImage(IPlatformFrame* image, int32_t x, int32_t y, double opacity) {
  return Guarded([&] {
    FrameContents source;
    // The image is read before this frame is locked. Otherwise drawing a frame on itself would
    // lock one mutex twice, and two frames drawn on each other by two threads could wait for each
    // other forever. `source` also keeps the image's picture alive while it is drawn.
    if (const HRESULT result = ReadFrameContents(image, source); Failed(result)) return result;
    const std::optional<VideoFormatDesc> video = source.PictureFormat();
    if (!video || video->fourcc != kFourccARGB32) return kErrUnsupportedFormat;
    // Written as a negation so that NaN is turned away along with 0 and negative values. Above 1
    // the opacity is capped below: 2.5 draws as 1.
    if (!(opacity > 0)) return S_FALSE;
    return DrawOnPicture([&](const PictureView& picture) {
      DrawOverlay(picture, ViewOf(*video, source.picture->Data()), x, y, std::min(opacity, 1.0));
    });
  });
}

HRESULT PlatformFrame::DrawText(const char16_t* text, double scale, uint32_t, uint32_t, uint32_t) {
  return DrawOnPicture([&](const PictureView& picture) { DrawTextOverlay(picture, ViewOf(text), scale); });
}

// Named items

HRESULT PlatformFrame::GetItemName(NamedItemKind kind, uint32_t index, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  const auto nameIn = [&](const auto& items) {
    // S_FALSE with a null name tells a caller that counts upwards, as ReadNamedItems does, to
    // stop. The lock is released between calls, so the items may change during such a listing.
    if (index >= items.size()) return S_FALSE;
    StoreText(name, std::next(items.begin(), index)->first);
    return S_OK;
  };
  return Locked([&] {
    switch (kind) {
      case kNamedValue: return nameIn(contents_.values);
      case kNamedFrame: return nameIn(contents_.frames);
      case kNamedText: return nameIn(contents_.texts);
    }
    // Reached when a caller passes a number that is none of the kinds.
    return E_INVALIDARG;
  });
}

HRESULT PlatformFrame::GetNamedValue(const char16_t* name, uint32_t* bytes, uint64_t* value) {
  const std::scoped_lock lock(mutex_);
  const NamedValue* item = Find(contents_.values, name);
  // An item of 12 bytes answers 12 and their address, which holds until the item is replaced. A
  // plain number 7 answers 0 and 7, and a missing name answers 0 and 0 with S_FALSE.
  const bool hasBytes = item && !item->bytes.empty();
  StoreIfAsked(bytes, hasBytes ? item->bytes.size() : 0);
  StoreIfAsked(value, hasBytes ? reinterpret_cast<uintptr_t>(item->bytes.data()) : item ? item->number : 0);
  return item ? S_OK : S_FALSE;
}

HRESULT PlatformFrame::SetNamedData(const char16_t* name, uint32_t bytes, const void* data) {
  // Null data is accepted with 0 bytes, because `data` then carries a number and not an address.
  if (!name || (bytes > 0 && !data)) return E_POINTER;
  return Locked([&] {
    contents_.values[name] = NamedValue::From(bytes, data);
    return S_OK;
  });
}

HRESULT PlatformFrame::SetNamedData(uint32_t name, uint32_t bytes, const void* data) {
  // Guarded here as well, because building the name may throw before the inner call has its own
  // guard.
  return Guarded([&] { return SetNamedData(FourccToName(name).c_str(), bytes, data); });
}

HRESULT PlatformFrame::GetNamedFrame(const char16_t* name, IPlatformFrame** frame) {
  if (!frame) return E_POINTER;
  const std::scoped_lock lock(mutex_);
  // The copy adds a reference and Detach passes it to the caller, who must release it. A name
  // stored with a null frame answers S_FALSE, like a missing one.
  const ComPtr<IPlatformFrame>* item = Find(contents_.frames, name);
  *frame = item ? ComPtr(*item).Detach() : nullptr;
  return *frame ? S_OK : S_FALSE;
}

HRESULT PlatformFrame::SetNamedFrame(const char16_t* name, IPlatformFrame* frame) {
  if (!name) return E_POINTER;
  // A frame that held a reference to itself would never be released.
  if (frame == this) return E_INVALIDARG;
  ComPtr<IPlatformFrame> other = frame;  // The one it replaces is released outside the lock.
  return Locked([&] {
    // Releasing the former frame may run a destructor of any implementation, which could call back
    // into this frame and block if the lock were still held.
    std::swap(contents_.frames[name], other);
    return S_OK;
  });
}

HRESULT PlatformFrame::GetNamedText(const char16_t* name, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return Locked([&] {
    const std::u16string* item = Find(contents_.texts, name);
    if (item) StoreText(text, *item);
    return item ? S_OK : S_FALSE;
  });
}

HRESULT PlatformFrame::SetNamedText(const char16_t* name, const char16_t* text) {
  if (!name) return E_POINTER;
  return Locked([&] {
    contents_.texts[name] = ViewOf(text);
    return S_OK;
  });
}

}  // namespace drevo
