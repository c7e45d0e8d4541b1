// The fixed records that describe a frame: its format and its place on the time line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo {

/// A time or duration in units of 100 ns.
using Time = int64_t;
inline constexpr Time kMillisecond = 10'000;
inline constexpr Time kSecond = 10'000'000;
inline constexpr Time kNoTime = INT64_MIN;

/// A four-character code, the first character in the lowest byte.
constexpr uint32_t MakeFourcc(const char (&text)[5]) {
  uint32_t code = 0;
  for (int i = 3; i >= 0; --i) code = code << 8 | static_cast<uint8_t>(text[i]);
  return code;
}

// Pixel layouts. The RGB layouts store blue first.
inline constexpr uint32_t kFourccYUY2 = MakeFourcc("YUY2");
inline constexpr uint32_t kFourccYVYU = MakeFourcc("YVYU");
inline constexpr uint32_t kFourccUYVY = MakeFourcc("UYVY");  ///< BT.601
inline constexpr uint32_t kFourccHDYC = MakeFourcc("HDYC");  ///< The bytes of UYVY, in BT.709.
inline constexpr uint32_t kFourccV210 = MakeFourcc("v210");
inline constexpr uint32_t kFourccR210 = MakeFourcc("r210");
inline constexpr uint32_t kFourccI420 = MakeFourcc("I420");
inline constexpr uint32_t kFourccNV12 = MakeFourcc("NV12");
inline constexpr uint32_t kFourccYV12 = MakeFourcc("YV12");
inline constexpr uint32_t kFourccY422 = MakeFourcc("Y422");
inline constexpr uint32_t kFourccY444 = MakeFourcc("Y444");
inline constexpr uint32_t kFourccYVU9 = MakeFourcc("YVU9");
inline constexpr uint32_t kFourccIYU2 = MakeFourcc("IYU2");
inline constexpr uint32_t kFourccRGB8 = 0xE436EB7A;
inline constexpr uint32_t kFourccRGB565 = 0xE436EB7B;
inline constexpr uint32_t kFourccRGB555 = 0xE436EB7C;
inline constexpr uint32_t kFourccRGB24 = 0xE436EB7D;
inline constexpr uint32_t kFourccRGB32 = 0xE436EB7E;
inline constexpr uint32_t kFourccARGB32 = 0x773C9AC0;

/// The broadcast formats. Interlaced ones are named by their field rate.
enum VideoFormatId : int32_t {
  // clang-format off
  eMVF_Custom,
  eMVF_NTSC, eMVF_NTSC_2398p, eMVF_NTSC_16x9, eMVF_PAL, eMVF_PAL_16x9,
  eMVF_HD720_50p, eMVF_HD720_5994p, eMVF_HD720_60p,
  eMVF_HD1080_2398p, eMVF_HD1080_24p, eMVF_HD1080_25p, eMVF_HD1080_2997p, eMVF_HD1080_30p,
  eMVF_HD1080_50i, eMVF_HD1080_5994i, eMVF_HD1080_60i, eMVF_HD1080_50p, eMVF_HD1080_5994p, eMVF_HD1080_60p,
  eMVF_2K_DCI_2398p, eMVF_2K_DCI_24p, eMVF_2K_DCI_25p, eMVF_2K_DCI_50p, eMVF_2K_DCI_5994p, eMVF_2K_DCI_60p,
  eMVF_2K_2398p, eMVF_2K_24p, eMVF_2K_25p,
  eMVF_4K_UHD_50i, eMVF_4K_UHD_5994i, eMVF_4K_UHD_60i,
  eMVF_4K_UHD_2398p, eMVF_4K_UHD_24p, eMVF_4K_UHD_25p, eMVF_4K_UHD_2997p, eMVF_4K_UHD_30p,
  eMVF_4K_DCI_2398p, eMVF_4K_DCI_24p, eMVF_4K_DCI_25p,
  eMVF_4K_UHD_50p, eMVF_4K_UHD_5994p, eMVF_4K_UHD_60p, eMVF_4K_DCI_50p, eMVF_4K_DCI_5994p, eMVF_4K_DCI_60p,
  eMVF_Disabled,  ///< No video.
  // clang-format on
};
static_assert(eMVF_HD1080_5994i == 15 && eMVF_Disabled == 46);

enum Scan : int32_t { kScanUnknown, kScanTopFirst, kScanBottomFirst, kScanProgressive };

/// How a picture of another shape is fitted into a format.
enum ScaleType : uint32_t { kScaleDefault, kScaleIgnoreAspect, kScaleLetterBox, kScaleCrop, kScaleNone };

// Stereo layouts. Alone, the first two mean that both eyes share a picture of the table's size.
inline constexpr uint32_t kLayoutSideBySide = 0x200;
inline constexpr uint32_t kLayoutTopAndBottom = 0x400;
inline constexpr uint32_t kLayoutFullSize = 0x1000;  ///< With one of the above: each eye has the table's size.
inline constexpr uint32_t kLayoutAuto = 0x800;
inline constexpr uint32_t kLayoutTiled = 0x1;

/// A picture format. In a request, a field left at zero is taken from the source, and a field outside what this page
/// names, or a picture of more than 16384 pixels on a side or 256 MiB, answers E_INVALIDARG.
struct VideoFormatDesc {
  int32_t formatId = eMVF_Custom;  ///< A VideoFormatId in the low byte, and stereo layout bits.
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;  ///< RGB rows are stored bottom-up when this is positive and top-down when it is negative.
  int32_t rowBytes = 0;
  int32_t scan = kScanUnknown;
  int16_t aspectX = 0;  ///< The display aspect ratio.
  int16_t aspectY = 0;
  uint32_t padding = 0;
  double rate = 0;  ///< Frames, not fields, a second.
  uint32_t scaleType = kScaleDefault;
  uint32_t layout3D = 0;

  friend bool operator==(const VideoFormatDesc&, const VideoFormatDesc&) = default;
};
static_assert(sizeof(VideoFormatDesc) == 48 && offsetof(VideoFormatDesc, aspectX) == 24 &&
              offsetof(VideoFormatDesc, rate) == 32);

/// The `bitsPerSample` of 32-bit floating-point samples.
inline constexpr int32_t kFloatSamples = -32;

/// A format of interleaved audio. In a request it counts only when channels, rate and bits are all given, and a field
/// outside its range answers E_INVALIDARG.
struct AudioFormatDesc {
  int32_t channels = 0;       ///< 1 to 32; negative, in the format of a source or a frame, for no audio.
  int32_t sampleRate = 0;     ///< 3201 to 768000.
  int32_t bitsPerSample = 0;  ///< 16, 20 (stored in 24), 24, 32 or kFloatSamples.
  uint32_t trackMask = 0;     ///< How the channels group into tracks; comparing formats ignores it.
};
static_assert(sizeof(AudioFormatDesc) == 16);

/// The format of a source, a request or a frame. All zero, it asks for nothing.
struct FormatDescriptor {
  VideoFormatDesc video;
  AudioFormatDesc audio;
  uint8_t platformData[2080] = {};  ///< Belongs to the frame objects; Drevo only copies it.
};
static_assert(sizeof(FormatDescriptor) == 2144 && offsetof(FormatDescriptor, audio) == 48);

// TimecodeRecord::flags.
inline constexpr uint32_t kTimecodeDropFrame = 0x1;
inline constexpr uint32_t kTimecodeRate24 = 0x10;
inline constexpr uint32_t kTimecodeRate25 = 0x20;
inline constexpr uint32_t kTimecodeRate30 = 0x40;
inline constexpr uint32_t kTimecodeFirstField = 0x100;  ///< Above 45 pictures a second, a label names two pictures.
inline constexpr uint32_t kTimecodeSecondField = 0x200;
inline constexpr uint32_t kTimecodeFromSource = 0x1000;  ///< Counted from the start timecode that the source gives,
inline constexpr uint32_t kTimecodeFromOption = 0x2000;  ///< or from the one that the host has set.
inline constexpr uint32_t kTimecodeInvalid = 0x80000000;

struct TimecodeRecord {
  uint32_t hours = 0;  ///< Does not wrap at 24.
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  uint32_t frames = 0;
  uint32_t flags = 0;
  int32_t frameIndex = 0;  ///< In a FrameTimeRecord, the frame's number in its source; else 0.

  friend bool operator==(const TimecodeRecord&, const TimecodeRecord&) = default;
};
static_assert(sizeof(TimecodeRecord) == 24);

// FrameTimeRecord::flags.
inline constexpr uint32_t kFrameDiscontinuity = 0x1;  ///< Does not follow the frame before: a position was asked for.
inline constexpr uint32_t kFrameLast = 0x2;           ///< The last frame in the direction of play.
inline constexpr uint32_t kFrameDuplicate = 0x10;
inline constexpr uint32_t kFramePaused = 0x20;  ///< Repeated while play stands still.
inline constexpr uint32_t kFrameRepeatMask = kFrameDuplicate | kFramePaused;
inline constexpr uint32_t kFrameNoWait = 0x100;  ///< Dropped when no receiver is connected.
inline constexpr uint32_t kFrameLive = 0x200;
inline constexpr uint32_t kFrameReversed = 0x1000;  ///< Audio and fields were turned round for reverse play.
inline constexpr int kFramePictureTypeShift = 16;   ///< From this bit up: the coded picture's type, 0 when unknown.

/// A frame's place on the time line.
struct FrameTimeRecord {
  Time start = 0;
  Time stop = 0;
  TimecodeRecord timecode;
  uint32_t flags = 0;
  uint32_t reserved = 0;

  friend bool operator==(const FrameTimeRecord&, const FrameTimeRecord&) = default;
};
static_assert(sizeof(FrameTimeRecord) == 48 && offsetof(FrameTimeRecord, timecode.frameIndex) == 36 &&
              offsetof(FrameTimeRecord, flags) == 40);

}  // namespace drevo
