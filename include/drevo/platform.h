// Frames, and the objects of the hosting platform that make and convert them. Drevo carries its own; a platform that
// registers the same classes takes their place.
#pragma once

#include "drevo/bstr.h"
#include "drevo/records.h"
#include "drevo/unknown.h"

namespace drevo {

// Clone flags. Format, time record, audio and named items are always the clone's own.
inline constexpr uint32_t kClonePrivatePictureBit = 0x1;
inline constexpr uint32_t kClonePrivatePicture = 0x311;
inline constexpr uint32_t kCloneSharedPicture = 0x312;

/// A rectangle of pixels from the picture's top left corner; `right` and `bottom` lie just outside it.
struct FrameRect {
  int32_t left, top, right, bottom;
};

/// All of a frame at once. The pointers stay valid while the frame lives and its buffers are not replaced.
struct FrameInfo {
  VideoFormatDesc videoFormat;
  AudioFormatDesc audioFormat;
  FrameTimeRecord time;
  uint8_t* video = nullptr;
  uint8_t* audio = nullptr;
  uint32_t videoBytes = 0;
  uint32_t audioBytes = 0;
};
static_assert(sizeof(FrameInfo) == 136);

enum NamedItemKind : int32_t { kNamedValue, kNamedFrame, kNamedText };

/// A picture, the audio that belongs to it, and named items such as captions. Pictures are shared between clones:
/// write only to one that was cloned with kClonePrivatePicture.
struct IPlatformFrame : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F377000-473F-4AD5-A5C2-428FE0C8E03E");

  /// The process in whose memory the buffers lie.
  virtual HRESULT GetProcessId(uint32_t* processId) = 0;
  /// A frame without a picture reports eMVF_Disabled. `unused` may be null.
  virtual HRESULT GetFormat(FormatDescriptor* format, uint32_t* unused) = 0;
  /// With a format, relabels the frame and touches no sample. Without one, keeps the audio channels that
  /// `audioChannels` lists by their numbers from 0; a channel that does not exist gives silence.
  virtual HRESULT SetFormat(const FormatDescriptor* format, const char16_t* audioChannels) = 0;
  virtual HRESULT GetTime(FrameTimeRecord* time) = 0;
  virtual HRESULT SetTime(const FrameTimeRecord* time) = 0;
  DREVO_RESERVED_SLOT(8)
  virtual HRESULT GetInfo(FrameInfo* info) = 0;
  /// The interleaved samples.
  virtual HRESULT GetAudio(uint32_t* bytes, uint8_t** data) = 0;
  DREVO_RESERVED_SLOT(11)
  DREVO_RESERVED_SLOT(12)
  /// Replaces the audio by room for `samples` samples of each channel, to be filled through GetAudio.
  virtual HRESULT AllocateAudio(const AudioFormatDesc* format, uint32_t samples) = 0;
  /// Replaces the audio by a copy of `data`, or by silence when that is null.
  virtual HRESULT SetAudio(const AudioFormatDesc* format, uint32_t bytes, const uint8_t* data) = 0;
  DREVO_RESERVED_SLOT(15)
  DREVO_RESERVED_SLOT(16)
  DREVO_RESERVED_SLOT(17)
  DREVO_RESERVED_SLOT(18)
  DREVO_RESERVED_SLOT(19)
  /// Amplifies the channel with the number `channel`, or all when that is null, by a gain in decibels that goes from
  /// `startGain` to `endGain` over the frame. 0 changes nothing, and samples saturate.
  virtual HRESULT SetAudioGain(const char16_t* channel, double startGain, double endGain) = 0;
  /// The first byte of a plane of the picture; packed layouts have only plane 0.
  virtual HRESULT GetVideo(int32_t plane, uint8_t** data) = 0;
  DREVO_RESERVED_SLOT(22)
  DREVO_RESERVED_SLOT(23)
  DREVO_RESERVED_SLOT(24)
  virtual HRESULT Clone(IPlatformFrame** clone, uint32_t flags, int32_t unused) = 0;
  /// Lays the premultiplied ARGB32 picture of `image` over this one with its top left corner at `x`, `y`.
  virtual HRESULT DrawImage(IPlatformFrame* image, int32_t x, int32_t y, double opacity) = 0;
  DREVO_RESERVED_SLOT(27)
  DREVO_RESERVED_SLOT(28)
  DREVO_RESERVED_SLOT(29)
  /// The name of one of the frame's items of a kind, counted from 0; S_FALSE and null behind the last.
  virtual HRESULT GetItemName(NamedItemKind kind, uint32_t index, BSTR* name) = 0;
  /// A named data item: `bytes` bytes at the address `value`, or, when `bytes` is 0, the 8-byte `value` itself.
  /// An absent name gives S_FALSE and zeros.
  virtual HRESULT GetNamedValue(const char16_t* name, uint32_t* bytes, uint64_t* value) = 0;
  /// Attaches a copy of `bytes` bytes, or, when `bytes` is 0, the 8-byte value given in place of the pointer.
  virtual HRESULT SetNamedData(const char16_t* name, uint32_t bytes, const void* data) = 0;
  DREVO_RESERVED_SLOT(33)
  /// An attached frame, such as "RIGHT" for the right eye. An absent name gives S_FALSE and null.
  virtual HRESULT GetNamedFrame(const char16_t* name, IPlatformFrame** frame) = 0;
  virtual HRESULT SetNamedFrame(const char16_t* name, IPlatformFrame* frame) = 0;
  DREVO_RESERVED_SLOT(36)
  /// An attached text. An absent name gives S_FALSE and null.
  virtual HRESULT GetNamedText(const char16_t* name, BSTR* text) = 0;
  virtual HRESULT SetNamedText(const char16_t* name, const char16_t* text) = 0;
  DREVO_RESERVED_SLOT(39)
  DREVO_RESERVED_SLOT(40)
  DREVO_RESERVED_SLOT(41)
  /// Draws lines of text onto the picture, `scale` times the usual size. The last three arguments are style hints.
  virtual HRESULT DrawText(const char16_t* text, double scale, uint32_t colour, uint32_t placement, uint32_t flags) = 0;
};

/// The older interface of the same frames, in which receivers get them.
struct IPlatformMediaFrame : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F367777-473F-4AD5-A5C2-428FE0C8E03E");

  virtual HRESULT GetFormat(FormatDescriptor* format) = 0;
  /// Relabels the frame and touches no sample.
  virtual HRESULT SetFormat(const FormatDescriptor* format) = 0;
  virtual HRESULT GetTime(FrameTimeRecord* time) = 0;
  virtual HRESULT SetTime(const FrameTimeRecord* time) = 0;
  /// The interleaved samples; `index` is 0.
  virtual HRESULT GetAudioPointer(int32_t index, uint8_t** data) = 0;
  /// The first byte of the picture; `index` is 0.
  virtual HRESULT GetVideoPointer(int32_t index, uint8_t** data) = 0;
  DREVO_RESERVED_SLOT(9)
  DREVO_RESERVED_SLOT(10)
  DREVO_RESERVED_SLOT(11)
  DREVO_RESERVED_SLOT(12)
  DREVO_RESERVED_SLOT(13)
  /// Attaches a copy of `bytes` bytes under a four-character name (see MakeFourcc).
  virtual HRESULT SetNamedData(uint32_t name, uint32_t bytes, const void* data) = 0;
  virtual HRESULT Clone(IPlatformMediaFrame** clone, uint32_t flags, int32_t unused) = 0;
  /// A frame with a copy of part of the picture and all else unchanged. E_INVALIDARG when `rect` is empty or does not
  /// lie inside the picture.
  virtual HRESULT Crop(uint32_t unused, const FrameRect* rect, IPlatformMediaFrame** cropped) = 0;
  DREVO_RESERVED_SLOT(17)
  DREVO_RESERVED_SLOT(18)
  DREVO_RESERVED_SLOT(19)
  DREVO_RESERVED_SLOT(20)
  DREVO_RESERVED_SLOT(21)
  DREVO_RESERVED_SLOT(22)
  DREVO_RESERVED_SLOT(23)
  DREVO_RESERVED_SLOT(24)
  /// Replaces the audio by a copy of `data`; its format stays.
  virtual HRESULT SetAudio(uint32_t bytes, const uint8_t* data) = 0;
  DREVO_RESERVED_SLOT(26)
  /// All of the frame at once; each pointer may be null.
  virtual HRESULT GetData(FrameTimeRecord* time, FormatDescriptor* format, uint32_t* audioBytes, uint8_t** audio,
                          uint32_t* videoBytes, uint8_t** video) = 0;
};

/// IPlatformMediaFrame under a second identifier, by which IDrevo::GetFrameAt hands frames out.
struct IPlatformObject : IPlatformMediaFrame {
  using Base = IPlatformMediaFrame;
  static constexpr GUID kIid = MakeGuid("4F366000-473F-4AD5-A5C2-428FE0C8E03E");
};

inline constexpr GUID CLSID_PlatformService = MakeGuid("4F365177-473F-4AD5-A5C2-428FE0C8E03E");

/// Makes frames.
struct IPlatformService : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F365010-473F-4AD5-A5C2-428FE0C8E03E");

  /// A frame of this process with the contents of `frame`; a copy when that is foreign or `forceCopy` is non-zero.
  virtual HRESULT ImportFrame(IUnknown* frame, IPlatformFrame** local, int32_t forceCopy) = 0;
  /// A copy of `frame`; `flags` are clone flags.
  virtual HRESULT CopyFrame(IUnknown* frame, IPlatformFrame** copy, uint32_t flags, int32_t unused) = 0;
  /// A frame of the given format: black, or with a copy of `video`; with `audioSamples` samples of silence or `audio`.
  virtual HRESULT CreateFrameFromFormat(const FormatDescriptor* format, const uint8_t* video, uint32_t audioSamples,
                                        const uint8_t* audio, IPlatformFrame** frame, const char16_t* options) = 0;
  virtual HRESULT LoadImage(const char16_t* path, IPlatformFrame** frame, const char16_t* options) = 0;
  DREVO_RESERVED_SLOT(7)
  DREVO_RESERVED_SLOT(8)
  /// A frame with room for `videoBytes` bytes of picture, not cleared; 0 gives a frame without one.
  virtual HRESULT CreateFrame(uint32_t videoBytes, IPlatformFrame** frame) = 0;
};

/// Makes frames with buffers of given sizes, not cleared. An interface of the service object.
struct IPlatformBufferAllocator : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F367778-473F-4AD5-A5C2-428FE0C8E03E");

  DREVO_RESERVED_SLOT(3)
  DREVO_RESERVED_SLOT(4)
  DREVO_RESERVED_SLOT(5)
  DREVO_RESERVED_SLOT(6)
  DREVO_RESERVED_SLOT(7)
  virtual HRESULT AllocateFrame(uint32_t videoBytes, uint32_t audioBytes, uint32_t unused,
                                IPlatformMediaFrame** frame) = 0;
  virtual HRESULT AllocateBuffer(uint32_t videoBytes, IPlatformMediaFrame** frame) = 0;
};

inline constexpr GUID CLSID_PlatformConverter = MakeGuid("0792B97B-E4CB-4140-B848-EE96C6660837");

/// Brings the frames of one stream into another format.
struct IPlatformConverter : IUnknown {
  static constexpr GUID kIid = MakeGuid("B22982B1-E0D5-4977-847D-868F5F0BB90F");

  /// `frame` in the format `request`. `options` is a text of name=value pairs; `remaining` may be null.
  virtual HRESULT Convert(const char16_t* asyncId, IPlatformFrame* frame, const FormatDescriptor* request,
                          IPlatformFrame** converted, int32_t* remaining, const char16_t* options) = 0;
};

}  // namespace drevo
