/*
 * Implements the decoder and processor interfaces on VA-API. Decoder surfaces come from one shared
 * pool, and their index in it is what the decoder gets as a target. The decoder collects a
 * picture's buffers between BeginFrame and EndFrame, then translates and submits them together.
 * The processor maps a decoded surface and copies the cropped part into system memory, from which
 * frames can be made.
 */
#include "decoders/dxva/va_device.h"

#include <cstring>
#include <map>

#include "decoders/bitstream/nal_units.h"
#include "decoders/dxva/va_h264.h"
#include "decoders/hardware/va_display.h"
#include "media/ffmpeg/owners.h"
#include "media/picture/copy_plane.h"

namespace drevo {
namespace {

HRESULT ResultOf(VAStatus status) { return status == VA_STATUS_SUCCESS ? S_OK : E_FAIL; }

// The shared pool pointer keeps the whole pool alive while any one of its surfaces is in use.
struct VaTarget final : DxvaSurface {
  VaTarget(std::shared_ptr<VaSurfaces> pool, size_t index)
      : DxvaSurface(pool->size, pool->fourcc), pool(std::move(pool)), index(index) {}

  const std::shared_ptr<VaSurfaces> pool;
  const size_t index;
};

// One NV12 block in system memory, the chroma rows right after the luma rows. The height is
// rounded up to even so that chroma gets whole rows: 1918x1079 becomes 1080 rows with a pitch of
// 1920, which takes 3 * 1920 * 1080 / 2 = 3110400 bytes plus padding.
struct SystemSurface final : DxvaSurface {
  explicit SystemSurface(ImageSize shown)
      : DxvaSurface({shown.width, FFALIGN(shown.height, 2)}, kFourccNV12),
        pitch(FFALIGN(shown.width, 64)),
        memory(OwnAllocated(av_buffer_alloc(size_t{3} * pitch * size.height / 2 + AV_INPUT_BUFFER_PADDING_SIZE))) {}

  HRESULT Lock(LockedSurface& locked) override {
    locked = {memory->data, pitch};
    return S_OK;
  }

  const int32_t pitch;
  const AVBufferPtr memory;
};

// The casts rely on the sample being a decoder surface of this device and the target one made for
// kProcessorTarget. Just the first sample is read.
class CopyingProcessor final : public DxvaProcessor {
 public:
  HRESULT Blt(DxvaSurface& target, Time, ImageRect source, std::span<const VideoSample> samples) override {
    const auto& from = static_cast<VaTarget&>(*samples.front().surface);
    const auto& to = static_cast<SystemSurface&>(target);
    const std::unique_ptr<VaMapping> mapping = VaMapping::Map(*from.pool, from.index);
    if (!mapping) return E_FAIL;
    for (const int plane : {0, 1}) {
      const ptrdiff_t pitch = mapping->Pitch(plane);
      // NV12 chroma has half the rows but as many bytes per row, so the plane number shifts y and
      // heights while x stays. A crop at x 16, y 8 starts chroma at row 4, byte 16.
      CopyPlane(mapping->Plane(plane) + (source.y >> plane) * pitch + source.x, pitch,
                to.memory->data + ptrdiff_t{plane} * to.pitch * to.size.height, to.pitch,
                {source.width, source.height >> plane});
    }
    return S_OK;
  }
};

/// VA-API wants a picture's buffers in another order and shape, so they are kept until the picture ends.
class VaH264Decoder final : public DxvaDecoder {
 public:
  explicit VaH264Decoder(std::shared_ptr<VaSurfaces> pool)
      : pool_(std::move(pool)), display_(pool_->display->Get()), config_(display_), context_(display_) {}

  // The context is created for the pool's surface ids, so later targets must come from that same
  // pool.
  HRESULT Create(VAProfile profile) {
    if (Failed(ResultOf(vaCreateConfig(display_, profile, VAEntrypointVLD, nullptr, 0, config_.Put())))) return E_FAIL;
    return ResultOf(vaCreateContext(display_, config_.Get(), pool_->size.width, pool_->size.height, VA_PROGRESSIVE,
                                    pool_->ids.data(), static_cast<int>(pool_->ids.size()), context_.Put()));
  }

  HRESULT BeginFrame(int surface) override {
    target_ = pool_->ids[surface];
    // Emptying the previous picture's bytes lets EndFrame notice a matrix that was not submitted
    // for this one.
    for (auto& [type, bytes] : submitted_) bytes.clear();
    return S_OK;
  }

  HRESULT SubmitBuffer(BufferType type, ByteSpan bytes) override {
    // A second buffer of the same type replaces the first within a picture.
    submitted_[type].assign(bytes.begin(), bytes.end());
    return S_OK;
  }

  // Nothing is sent yet; EndFrame does the work once the buffers are complete.
  HRESULT Execute() override { return S_OK; }

  HRESULT EndFrame() override {
    Buffers buffers;
    if (Count<DXVA_Qmatrix_H264>(BufferType::kQuantMatrix) == 0 || !Translate(buffers)) return E_FAIL;
    // The ids are plain handles, so `buffers` has to outlive the calls that use them.
    std::vector<VABufferID> ids;
    for (const auto& buffer : buffers) ids.push_back(buffer.Get());

    if (Failed(ResultOf(vaBeginPicture(display_, context_.Get(), target_)))) return E_FAIL;
    const VAStatus rendered = vaRenderPicture(display_, context_.Get(), ids.data(), static_cast<int>(ids.size()));
    // A picture that was begun must be ended even when rendering failed. The rendering error is
    // then the one that counts.
    const VAStatus ended = vaEndPicture(display_, context_.Get());
    return ResultOf(rendered != VA_STATUS_SUCCESS ? rendered : ended);
  }

 private:
  using Buffers = std::vector<VaObject<vaDestroyBuffer>>;

  template <class Record>
  size_t Count(BufferType type) {
    return submitted_[type].size() / sizeof(Record);
  }

  template <class Record>
  Record Read(BufferType type, size_t index = 0) {
    // Copied out because the byte vector promises no alignment or object of the record's type.
    Record record;
    std::memcpy(&record, &submitted_[type][index * sizeof record], sizeof record);
    return record;
  }

  /// Without its start code and the zeros after it.
  ByteSpan UnitAt(DXVA_Slice_H264_Short place) {
    // The trimming stops at the 1 that closes the start code at the latest. For 00 00 01 65 88 80
    // 00 00 it drops two zeros, and cutting the start code leaves 65 88 80.
    ByteSpan unit = ByteSpan(submitted_[BufferType::kBitstream]).subspan(place.dataLocation, place.bytesInBuffer);
    while (unit.back() == 0) unit = unit.first(unit.size() - 1);
    return unit.subspan(sizeof kShortStartCode);
  }

  bool Add(Buffers& buffers, VABufferType type, ByteSpan bytes) const {
    // The C interface takes a non-const pointer, hence the cast.
    return vaCreateBuffer(display_, context_.Get(), type, bytes.size(), 1, const_cast<uint8_t*>(bytes.data()),
                          buffers.emplace_back(display_).Put()) == VA_STATUS_SUCCESS;
  }

  bool Translate(Buffers& buffers) {
    const auto picture = ToVaPicture(Read<DXVA_PicParams_H264>(BufferType::kPictureParameters), pool_->ids);
    const auto matrix = ToVaMatrix(Read<DXVA_Qmatrix_H264>(BufferType::kQuantMatrix));
    bool added = Add(buffers, VAPictureParameterBufferType, BytesOfRecords(&picture)) &&
                 Add(buffers, VAIQMatrixBufferType, BytesOfRecords(&matrix));
    // A slice's parameters go directly before its data. Its unit gets a buffer of its own, so the
    // data offset in the parameters can stay zero. The first buffer that fails ends the loop, and
    // EndFrame then submits nothing.
    for (size_t i = 0; added && i < Count<DXVA_Slice_H264_Long>(BufferType::kSliceControl); ++i) {
      const auto entry = Read<DXVA_Slice_H264_Long>(BufferType::kSliceControl, i);
      const ByteSpan unit = UnitAt(entry.place);
      const auto slice = ToVaSlice(entry, unit.size(), picture, pool_->ids);
      added =
          Add(buffers, VASliceParameterBufferType, BytesOfRecords(&slice)) && Add(buffers, VASliceDataBufferType, unit);
    }
    return added;
  }

  // Members are destroyed in reverse order: context, then config, then the pool, whose display the
  // other two need.
  const std::shared_ptr<VaSurfaces> pool_;
  const VADisplay display_;
  VaObject<vaDestroyConfig> config_;
  VaObject<vaDestroyContext> context_;
  VASurfaceID target_ = VA_INVALID_SURFACE;
  std::map<BufferType, std::vector<uint8_t>> submitted_;
};

class VaDevice final : public DxvaDevice {
 public:
  explicit VaDevice(VaDisplayPtr display)
      : display_(std::move(display)), profile_(display_->FindProfile(kModeH264E, kFourccNV12)) {}

  /// The kernel recovers a hung adapter by itself, and the surfaces stay.
  HRESULT CheckState() override { return S_OK; }

  HRESULT CreateSurfaces(const VideoDesc& video, SurfaceUse use, size_t count,
                         std::vector<DxvaSurfacePtr>& surfaces) override {
    // Processor targets are independent blocks of memory, whereas decoder surfaces are allocated
    // together as one pool.
    if (use == SurfaceUse::kProcessorTarget) {
      while (count-- > 0) surfaces.push_back(std::make_shared<SystemSurface>(video.size));
      return S_OK;
    }
    const std::shared_ptr<VaSurfaces> pool =
        VaSurfaces::Create(display_, VA_RT_FORMAT_YUV420, VA_FOURCC_NV12, video.size, count);
    if (!pool) return E_FAIL;
    for (size_t index = 0; index < count; ++index) surfaces.push_back(std::make_shared<VaTarget>(pool, index));
    return S_OK;
  }

  // Empty when the display has no matching profile. CreateDecoder dereferences that profile, so it
  // may be called only after this list has offered the mode.
  std::vector<GUID> DecoderModes() override { return std::vector(profile_ ? 1 : 0, kModeH264E); }
  std::vector<uint32_t> RenderTargets(const GUID&) override { return {kFourccNV12}; }
  std::vector<DecodeConfig> Configurations(const GUID&, const VideoDesc&) override {
    return {{.slices = SliceFormat::kLong}};
  }

  HRESULT CreateDecoder(const GUID&, const VideoDesc&, const DecodeConfig&, std::span<const DxvaSurfacePtr> targets,
                        std::unique_ptr<DxvaDecoder>& decoder) override {
    // The first target stands for all: the span must not be empty, and its surfaces must come from
    // a single CreateSurfaces call, in the same order, for BeginFrame's index to fit the pool's
    // ids.
    auto made = std::make_unique<VaH264Decoder>(static_cast<VaTarget&>(*targets.front()).pool);
    if (const HRESULT result = made->Create(*profile_); Failed(result)) return result;
    decoder = std::move(made);
    return S_OK;
  }

  std::vector<ProcessorCaps> Processors(const VideoDesc&) override {
    constexpr uint32_t kPassesFields = 1;
    return {{.deinterlaceTechnology = kPassesFields, .renderTargets = {kFourccNV12}}};
  }

  HRESULT CreateProcessor(size_t, const VideoDesc&, std::unique_ptr<DxvaProcessor>& processor) override {
    processor = std::make_unique<CopyingProcessor>();
    return S_OK;
  }

 private:
  // Declared before the profile because the constructor uses the display to find it.
  const VaDisplayPtr display_;
  const std::optional<VAProfile> profile_;
};

}  // namespace

DxvaDevicePtr CreateVaDevice() {
  VaDisplayPtr display = VaDisplay::Open();
  return display ? std::make_shared<VaDevice>(std::move(display)) : nullptr;
}

}  // namespace drevo
