/*
 * Turns a frame object into a FrameContents by the most direct way its interfaces allow.
 * ReadFrameContents first asks for the program's own class; failing that, Describe tries the newer
 * interface and then the older one, and ReadNamedItems runs last, for the newer interface alone.
 */
#include "host/frame/frame_import.h"

#include "host/frame/platform_frame.h"

namespace drevo {
namespace {

HRESULT Describe(IUnknown* frame, FormatDescriptor& format, FrameInfo& info) {
  if (const auto extended = Query<IPlatformFrame>(frame)) {
    const HRESULT result = extended->GetFormat(&format, nullptr);
    return Failed(result) ? result : extended->GetInfo(&info);
  }
  const auto older = Query<IPlatformMediaFrame>(frame);
  if (!older) return E_NOINTERFACE;
  return older->GetData(&info.time, &format, &info.audioBytes, &info.audio, &info.videoBytes, &info.video);
}

void ReadNamedItems(IPlatformFrame& frame, FrameContents& contents) {
  const auto forEachName = [&frame](NamedItemKind kind, auto read) {
    Bstr name;
    // S_FALSE, which PlatformFrame answers past its last name, ends the loop just as an error
    // does.
    for (uint32_t i = 0; frame.GetItemName(kind, i, name.Put()) == S_OK; ++i) read(std::u16string(name.View()));
  };
  forEachName(kNamedValue, [&](const std::u16string& name) {
    uint32_t bytes = 0;
    uint64_t value = 0;
    frame.GetNamedValue(name.c_str(), &bytes, &value);
    // With `bytes` of 0, `value` is the number itself; otherwise it is the address of bytes that
    // the other frame owns.
    contents.values[name] = NamedValue::From(bytes, reinterpret_cast<const void*>(value));
  });
  forEachName(kNamedFrame,
              [&](const std::u16string& name) { frame.GetNamedFrame(name.c_str(), contents.frames[name].Put()); });
  forEachName(kNamedText, [&](const std::u16string& name) {
    Bstr text;
    frame.GetNamedText(name.c_str(), text.Put());
    contents.texts[name] = text.View();
  });
}

}  // namespace

HRESULT ReadFrameContents(IUnknown* frame, FrameContents& contents) {
  if (!frame) return E_POINTER;
  if (const auto ours = Query<PlatformFrame>(frame)) {
    contents = ours->Contents();
    return S_OK;
  }

  FrameInfo info;
  if (const HRESULT result = Describe(frame, contents.format, info); Failed(result)) return result;
  contents.time = info.time;
  if (info.audio) contents.SetAudio(info.audioBytes, info.audio);
  // The pointer leads into the other frame's memory, so the block is filled by a copy. Without a
  // picture, `contents.picture` stays as it was.
  if (info.video && info.videoBytes > 0) {
    contents.picture = std::make_shared<PictureBlock>(std::span(info.video, info.videoBytes));
  }
  if (const auto extended = Query<IPlatformFrame>(frame)) ReadNamedItems(*extended, contents);
  return S_OK;
}

}  // namespace drevo
