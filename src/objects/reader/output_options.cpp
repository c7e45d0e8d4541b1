/*
 * Turns the text of options and hints into an output video format and into changes to a frame: new
 * labels, crop, mirror, rotation and audio settings. Name lists map words to numbers by position,
 * and the same lists feed both the parsing and the declared choices. Where hints and options both
 * speak, the hints come first. A picture step that fails hands back the frame it was given, so the
 * request goes on without it.
 */
#include "objects/reader/output_options.h"

#include <algorithm>

#include "core/platform_service.h"
#include "core/value/fourcc.h"
#include "core/value/value_text.h"
#include "media/format/video_format.h"
#include "media/picture/mirror.h"
#include "media/picture/rotate_frame.h"
#include "platform/text/format.h"
#include "props/props.h"
#include "props/schema.h"
#include "props/value_lists.h"

namespace drevo {
namespace {

using Text = std::u16string_view;

// A name's place in its list is its value.
constexpr Text kScanNames[] = {u"auto", u"top", u"bottom", u"progressive", u"inverse", u"field"};
constexpr Text kScaleNames[] = {u"default", u"ignore-ar", u"letter-box", u"crop", u"no-scale", u"none"};
// The empty first name keeps 0 for no mirroring, so "horz" is 1.
constexpr Text kMirrorNames[] = {u"", u"horz", u"vert", u"both"};
constexpr Text kRotateNames[] = {u"right", u"left"};

constexpr Text kLayoutNames[] = {u"", u"3D-HSbS", u"3D-HTnB", u"3D-SbS", u"3D-TnB", u"3D-Auto", u"3D-Tile", u"none"};
// Runs in step with kLayoutNames: "3D-SbS" is at 3 and gives kLayoutSideBySide | kLayoutFullSize.
// A name added at the end of that list without a value here would silently get 0, the same as
// "none".
constexpr uint32_t kLayouts[std::size(kLayoutNames)] = {0,
                                                        kLayoutSideBySide,
                                                        kLayoutTopAndBottom,
                                                        kLayoutSideBySide | kLayoutFullSize,
                                                        kLayoutTopAndBottom | kLayoutFullSize,
                                                        kLayoutAuto,
                                                        kLayoutTiled,
                                                        0};

template <class T>
std::optional<T> FirstOf(std::optional<T> preferred, std::optional<T> other) {
  return preferred ? std::move(preferred) : std::move(other);
}

std::optional<std::u16string> TryGetText(const XMLNodePtr& node, Text name) {
  return TryGet<std::u16string>(node, name);
}

ComPtr<IPlatformMediaFrame> Cropped(ComPtr<IPlatformMediaFrame> frame, Text marginsText) {
  const auto margins = ParseFourInts(marginsText);
  FormatDescriptor format;
  if (!margins || *margins == std::array{0, 0, 0, 0} || Failed(frame->GetFormat(&format))) return frame;

  const auto [left, top, right, bottom] = *margins;
  // Margins count inwards from the edges, while the rectangle holds positions: 10, 0, 20, 0 on
  // 1920 by 1080 gives 10, 0, 1900, 1080. The 64-bit difference keeps a large negative margin from
  // overflowing before the cap.
  const auto edge = [](int64_t size, int64_t margin) {
    return static_cast<int32_t>(std::min<int64_t>(size - margin, INT32_MAX));
  };
  const FrameRect rect{left, top, edge(format.video.width, right), edge(RowCount(format.video), bottom)};
  ComPtr<IPlatformMediaFrame> cropped;
  return Succeeded(frame->Crop(UINT32_MAX, &rect, cropped.Put())) && cropped ? cropped : frame;
}

ComPtr<IPlatformMediaFrame> Mirrored(ComPtr<IPlatformMediaFrame> frame, MirrorMode mode) {
  ComPtr<IPlatformMediaFrame> copy;
  FormatDescriptor format;
  uint8_t* picture = nullptr;
  // MirrorFrame writes into the picture, which may be shared with the frame that a pipeline keeps
  // for repeats, so it gets a clone with a picture of its own.
  if (Failed(frame->Clone(copy.Put(), kClonePrivatePicture, 0)) || Failed(copy->GetFormat(&format)) ||
      Failed(copy->GetVideoPointer(0, &picture)) || !picture) {
    return frame;
  }
  MirrorFrame(picture, format.video, mode);
  return copy;
}

ComPtr<IPlatformMediaFrame> Turned(ComPtr<IPlatformMediaFrame> frame, TurnDirection direction) {
  ComPtr<IPlatformMediaFrame> turned;
  RotateVideoFrame(GetBufferAllocator(), direction, frame.Get(), turned, nullptr, /*copyAttributes=*/true);
  return turned ? turned : frame;
}

}  // namespace

VideoFormatDesc ReadOutputVideoFormat(const XMLNodePtr& options) {
  VideoFormatDesc video;
  // The named format comes first, so that the single options below override parts of it.
  if (const auto name = TryGetText(options, u"video_format")) {
    video.formatId = FindVideoFormat(*name);
    NormalizeVideoProps(video, true);
  }
  video.width = Get(options, u"width", video.width);
  video.height = Get(options, u"height", video.height);
  video.rate = Get(options, u"rate", video.rate);
  if (const auto name = FirstOf(TryGetText(options, u"pixel_format"), TryGetText(options, u"colorspace"))) {
    video.fourcc = ParsePixelFormatName(*name);
  }
  if (const auto text = FirstOf(TryGetText(options, u"aspect_ratio"), TryGetText(options, u"aspect-ratio"))) {
    const IntPair aspect = ParseIntPair(*text, {video.aspectX, video.aspectY});
    video.aspectX = static_cast<int16_t>(aspect.first);
    video.aspectY = static_cast<int16_t>(aspect.second);
  }
  video.scan = GetAttrEnum(options, u"interlace", kScanNames).value_or(video.scan);
  if (const auto scale = FirstOf(GetAttrEnum(options, u"scale_type", kScaleNames),
                                 GetAttrEnum(options, u"keep-aspect", kScaleNames))) {
    // A place in the list past kScaleNone has no ScaleType of its own and becomes
    // kScaleIgnoreAspect.
    video.scaleType = *scale > int{kScaleNone} ? kScaleIgnoreAspect : static_cast<ScaleType>(*scale);
  }
  if (const auto layout = GetAttrEnum(options, u"format_3d", kLayoutNames)) video.layout3D = kLayouts[*layout];
  // Width and pixel format may have changed since the named format was normalised, so a row length
  // from then no longer counts.
  video.rowBytes = 0;
  NormalizeVideoProps(video, false);
  return video;
}

void DeclareOutputOptionChoices(const XMLNodePtr& root) {
  const auto declare = [&](Text option, NameList names) { DeclareOptionValues(root, option, names, {}, true); };
  declare(u"interlace", kScanNames);
  declare(u"scale_type", kScaleNames);
  declare(u"keep-aspect", kScaleNames);
  declare(u"format_3d", NameList(kLayoutNames).subspan(1));  // The first is no value.
  declare(u"mirror", NameList(kMirrorNames).subspan(1));
  declare(u"rotate", kRotateNames);
}

void RelabelFrame(IPlatformFrame& frame, const XMLNodePtr& options) {
  FormatDescriptor format;
  if (Failed(frame.GetFormat(&format, nullptr))) return;
  if (ApplyVideoPropsOverride(format.video, ReadOutputVideoFormat(options)) != 0) frame.SetFormat(&format, nullptr);
}

ComPtr<IPlatformMediaFrame> ApplyRotateMirrorCropOptions(ComPtr<IPlatformMediaFrame> frame, const XMLNodePtr& hints,
                                                         const XMLNodePtr& options) {
  // An empty crop hint gives way to the options; four zeros do not, and so switch the options'
  // crop off for this request.
  std::u16string margins = Get<std::u16string>(hints, u"crop");
  if (margins.empty()) margins = Get<std::u16string>(options, u"crop");
  // Crop, mirror and turn run in this order, so margins and mirror directions refer to the picture
  // before it is turned: a left margin of 100 on 1920 by 1080 gives 1820 by 1080, and 1080 by 1820
  // after the turn.
  frame = Cropped(std::move(frame), margins);

  const auto mirror =
      FirstOf(GetAttrEnum(hints, u"mirror", kMirrorNames), GetAttrEnum(options, u"mirror", kMirrorNames));
  if (mirror > 0) frame = Mirrored(std::move(frame), static_cast<MirrorMode>(*mirror));

  const auto rotate =
      FirstOf(GetAttrEnum(hints, u"rotate", kRotateNames), GetAttrEnum(options, u"rotate", kRotateNames));
  if (rotate) frame = Turned(std::move(frame), static_cast<TurnDirection>(*rotate));
  return frame;
}

void ApplyAudioOptions(IPlatformFrame& frame, const XMLNodePtr& hints, const XMLNodePtr& options) {
  const auto read = [&](Text name) { return Get(hints, name, Get<std::u16string>(options, name)); };

  if (const std::u16string channels = read(u"audio_channels"); !channels.empty()) {
    frame.SetFormat(nullptr, channels.c_str());
  }
  const std::vector<double> gains = ParseDoubleList(read(u"audio_gain"));
  for (size_t channel = 0; channel < gains.size(); ++channel) {
    const std::u16string number = FormatWide("%zu", channel);
    // A single gain goes to the frame with no channel named; of several, each goes to the channel
    // numbered by its place in the list, so 0.5 and 1 set channels "0" and "1".
    frame.SetAudioGain(gains.size() == 1 ? nullptr : number.c_str(), gains[channel], gains[channel]);
  }
}

}  // namespace drevo
