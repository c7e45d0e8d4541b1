// A graphics adapter as our own decoders see it: they parse the headers, and it decodes the slices.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "decoders/hardware/decoder_modes.h"
#include "drevo/result.h"
#include "media/ffmpeg/api.h"
#include "primitives/types.h"

namespace drevo {

struct VideoDesc {
  ImageSize size;
  uint32_t format = 0;          ///< Of the surfaces: a FOURCC, or one of the RGB formats.
  uint32_t extendedFormat = 0;  ///< Scan and colours; see `MakeExtendedFormat`.
  AVRational frameRate = {};
};

/// The planes of a surface follow each other without a gap.
struct LockedSurface {
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
};

class DxvaSurface {
 public:
  DxvaSurface(ImageSize size, uint32_t format) : size(size), format(format) {}
  virtual ~DxvaSurface() = default;

  /// For reading, on any thread. Only a processor's targets need to allow it.
  virtual HRESULT Lock(LockedSurface&) { return E_NOTIMPL; }
  virtual void Unlock() {}

  const ImageSize size;
  const uint32_t format;
};

using DxvaSurfacePtr = std::shared_ptr<DxvaSurface>;
enum class SurfaceUse { kDecoderTarget, kProcessorTarget };

inline constexpr GUID kNoEncryption = MakeGuid("1B81BED0-A0C7-11D3-B984-00C04F2E73C5");
enum class SliceFormat { kNone = 0, kLong = 1, kShort = 2 };

struct DecodeConfig {
  GUID encryption = kNoEncryption;
  SliceFormat slices = SliceFormat::kNone;
};

enum class BufferType { kPictureParameters = 0, kQuantMatrix = 4, kSliceControl = 5, kBitstream = 6 };

/// Decodes one picture at a time, between `BeginFrame` and `EndFrame`.
class DxvaDecoder {
 public:
  virtual ~DxvaDecoder() = default;

  /// `surface` is an index among those that the decoder was made with. E_PENDING while the adapter is busy.
  virtual HRESULT BeginFrame(int surface) = 0;
  /// Copies the bytes. E_UNEXPECTED when they do not fit the adapter's buffer.
  virtual HRESULT SubmitBuffer(BufferType type, std::span<const uint8_t> bytes) = 0;
  /// Hands over the buffers submitted since the last call.
  virtual HRESULT Execute() = 0;
  virtual HRESULT EndFrame() = 0;
};

struct ProcessorCaps {
  bool isHardware = true;  ///< And reads the decoder's surfaces where they are.
  uint32_t deinterlaceTechnology = 0;
  int forwardSamples = 0;  ///< How many pictures it needs beside the one that it renders.
  int backwardSamples = 0;
  std::vector<uint32_t> renderTargets;
};

struct VideoSample {
  Time start = 0;
  Time end = 0;
  DxvaSurface* surface = nullptr;
};

class DxvaProcessor {
 public:
  virtual ~DxvaProcessor() = default;
  /// Fills `target` with the part `source` of the sample that starts at `time`, with the adapter's default controls.
  virtual HRESULT Blt(DxvaSurface& target, Time time, ImageRect source, std::span<const VideoSample> samples) = 0;
};

/// Lists are in the driver's order, and empty when it cannot tell. What is made on a device may outlive it.
class DxvaDevice {
 public:
  virtual ~DxvaDevice() = default;

  /// Fails when the adapter has lost all that was made on it.
  virtual HRESULT CheckState() = 0;
  /// Appends to `surfaces`.
  virtual HRESULT CreateSurfaces(const VideoDesc& video, SurfaceUse use, size_t count,
                                 std::vector<DxvaSurfacePtr>& surfaces) = 0;

  virtual std::vector<GUID> DecoderModes() = 0;
  virtual std::vector<uint32_t> RenderTargets(const GUID& mode) = 0;
  virtual std::vector<DecodeConfig> Configurations(const GUID& mode, const VideoDesc& video) = 0;
  /// `targets` were made by one call.
  virtual HRESULT CreateDecoder(const GUID& mode, const VideoDesc& video, const DecodeConfig& config,
                                std::span<const DxvaSurfacePtr> targets, std::unique_ptr<DxvaDecoder>& decoder) = 0;

  virtual std::vector<ProcessorCaps> Processors(const VideoDesc& video) = 0;
  /// `index` is a place in that list.
  virtual HRESULT CreateProcessor(size_t index, const VideoDesc& video, std::unique_ptr<DxvaProcessor>& processor) = 0;
};

using DxvaDevicePtr = std::shared_ptr<DxvaDevice>;

enum class SampleFormat : uint32_t { kProgressive = 2, kTopFirst = 3, kBottomFirst = 4 };
enum class Colours { kBt709, kBt601 };

constexpr uint32_t MakeExtendedFormat(SampleFormat scan, Colours colours = Colours::kBt709) {
  // Both have MPEG-2's chroma siting, full range, dim lighting and BT.709's transfer function.
  constexpr uint32_t kBt709 = 0x288C9500;
  constexpr uint32_t kBt601 = 0x294D1500;
  return (colours == Colours::kBt709 ? kBt709 : kBt601) | static_cast<uint32_t>(scan);
}

/// The bytes of records, as `SubmitBuffer` takes them.
template <class Record>
std::span<const uint8_t> BytesOfRecords(const Record* records, size_t count = 1) {
  return {reinterpret_cast<const uint8_t*>(records), count * sizeof(Record)};
}

}  // namespace drevo
