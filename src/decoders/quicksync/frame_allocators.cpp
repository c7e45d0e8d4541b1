#include "decoders/quicksync/frame_allocators.h"

#include <algorithm>
#include <array>

namespace drevo {
namespace {

/// Where a component begins.
struct Place {
  int plane = -1;  ///< -1 for a component that the format lacks.
  int byte = 0;
};

struct FrameFormat {
  mfxU32 fourcc;
  int pixelBytes;               ///< In the first plane.
  int halfBytes;                ///< For each pixel, in all planes; 0 when the format is not kept in system memory.
  std::array<Place, 4> places;  ///< Y or R, U or G, V or B, and A.
  uint32_t vaChroma = 0;        ///< 0 when it is not kept in video memory.
  uint32_t vaFourcc = 0;
};

constexpr std::array<Place, 4> kSemiPlanar = {{{0, 0}, {1, 0}, {1, 1}}};
constexpr std::array<Place, 4> kSemiPlanar16 = {{{0, 0}, {1, 0}, {1, 2}}};
constexpr std::array<Place, 4> kBgra = {{{0, 2}, {0, 1}, {0, 0}, {0, 3}}};
constexpr std::array<Place, 4> kOneComponent = {{{0, 0}}};

constexpr FrameFormat kFrameFormats[] = {
    {MFX_FOURCC_NV12, 1, 3, kSemiPlanar, VA_RT_FORMAT_YUV420, VA_FOURCC_NV12},
    {MFX_FOURCC_YV12, 1, 3, {{{0, 0}, {2, 0}, {1, 0}}}},
    {MFX_FOURCC_NV16, 1, 4, kSemiPlanar},
    {MFX_FOURCC_YUY2, 2, 4, {{{0, 0}, {0, 1}, {0, 3}}}, VA_RT_FORMAT_YUV422, VA_FOURCC_YUY2},
    {MFX_FOURCC_UYVY, 2, 4, {{{0, 1}, {0, 0}, {0, 2}}}},
    {MFX_FOURCC_P010, 2, 6, kSemiPlanar16, VA_RT_FORMAT_YUV420_10, VA_FOURCC_P010},
    {MFX_FOURCC_P210, 2, 8, kSemiPlanar16},
    {MFX_FOURCC_RGB3, 3, 6, {{{0, 2}, {0, 1}, {0, 0}}}},
    {MFX_FOURCC_RGB4, 4, 8, kBgra, VA_RT_FORMAT_RGB32, VA_FOURCC_ARGB},
    {MFX_FOURCC_A2RGB10, 4, 8, kBgra, VA_RT_FORMAT_RGB32_10, VA_FOURCC_A2R10G10B10},
    {MFX_FOURCC_R16, 2, 4, kOneComponent},
    {MFX_FOURCC_AYUV, 4, 0, kBgra, VA_RT_FORMAT_YUV444, VA_FOURCC_AYUV},
    {MFX_FOURCC_P8, 1, 0, kOneComponent, VA_RT_FORMAT_YUV400, VA_FOURCC_Y800},
    {MFX_FOURCC_P8_TEXTURE, 1, 0, kOneComponent, VA_RT_FORMAT_YUV400, VA_FOURCC_Y800},
};

/// For an unknown code, a format that is kept nowhere.
FrameFormat FormatOf(const mfxFrameInfo& info) {
  const auto* format = std::ranges::find(kFrameFormats, info.FourCC, &FrameFormat::fourcc);
  return format != std::end(kFrameFormats) ? *format : FrameFormat{};
}

void SetPlanes(mfxFrameData& data, const FrameFormat& format, std::array<uint8_t*, 3> planes, uint32_t pitch) {
  const auto address = [&](Place place) { return place.plane < 0 ? nullptr : planes[place.plane] + place.byte; };
  data.Y = address(format.places[0]);
  data.U = address(format.places[1]);
  data.V = address(format.places[2]);
  data.A = address(format.places[3]);
  data.PitchHigh = pitch >> 16;
  data.PitchLow = pitch;
}

size_t FramesAskedFor(const mfxFrameAllocRequest& request) {
  return std::max(request.NumFrameMin, request.NumFrameSuggested);
}

void Answer(mfxFrameAllocResponse& response, std::vector<mfxMemId>& ids) {
  response.mids = ids.data();
  response.NumFrameActual = ids.size();
}

bool IsForDecoderOutput(const mfxFrameAllocRequest& request) {
  return (request.Type & MFX_MEMTYPE_EXTERNAL_FRAME) && (request.Type & MFX_MEMTYPE_FROM_DECODE);
}

/// Runs an operation for the SDK, which neither promises its arguments nor expects exceptions.
template <class Operation>
mfxStatus Serve(mfxHDL self, bool hasArguments, Operation operation) {
  if (!self || !hasArguments) return MFX_ERR_UNDEFINED_BEHAVIOR;
  try {
    return operation(*static_cast<MQSAllocatorHW*>(self));
  } catch (...) {
    return MFX_ERR_MEMORY_ALLOC;
  }
}

constexpr mfxFrameAllocator kCallbacks = {
    .Alloc =
        [](mfxHDL self, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
          return Serve(self, request && response, [=](auto& frames) { return frames.Alloc(*request, *response); });
        },
    .Lock =
        [](mfxHDL self, mfxMemId id, mfxFrameData* data) {
          return Serve(self, id && data, [=](auto& frames) { return frames.Lock(*data, id); });
        },
    .Unlock =
        [](mfxHDL self, mfxMemId id, mfxFrameData* data) {
          return Serve(self, id || data, [=](auto& frames) { return frames.Unlock(data, id); });
        },
    .GetHDL =
        [](mfxHDL self, mfxMemId id, mfxHDL* handle) {
          return Serve(self, id && handle, [=](auto& frames) { return frames.GetHDL(id, *handle); });
        },
    .Free =
        [](mfxHDL self, mfxFrameAllocResponse* response) {
          return Serve(self, response, [=](auto& frames) { return frames.Free(*response); });
        },
};

}  // namespace

mfxStatus MQSAllocatorSW::Alloc(const mfxFrameAllocRequest& request, mfxFrameAllocResponse& response) {
  constexpr size_t kSpareFrames = 5;
  const auto aligned = [](size_t side) { return (side + 31) / 32 * 32; };

  blocks_.clear();
  ids_.clear();
  info_ = request.Info;
  const int halfBytes = FormatOf(info_).halfBytes;
  if (halfBytes == 0) return MFX_ERR_UNSUPPORTED;
  if (!(request.Type & MFX_MEMTYPE_SYSTEM_MEMORY)) return MFX_ERR_MEMORY_ALLOC;

  while (ids_.size() < FramesAskedFor(request) + kSpareFrames) {
    ids_.push_back(blocks_.emplace_back(aligned(info_.Width) * aligned(info_.Height) * halfBytes / 2).data());
  }
  Answer(response, ids_);
  return MFX_ERR_NONE;
}

mfxStatus MQSAllocatorSW::Free(const mfxFrameAllocResponse& response) {
  if (ids_.empty() || response.mids != ids_.data()) return MFX_ERR_UNDEFINED_BEHAVIOR;
  blocks_.clear();
  ids_.clear();
  return MFX_ERR_NONE;
}

mfxStatus MQSAllocatorSW::Lock(mfxFrameData& data, mfxMemId id) {
  auto* block = static_cast<uint8_t*>(id ? id : data.MemId);
  if (!block) return MFX_ERR_NULL_PTR;
  const FrameFormat format = FormatOf(info_);
  const uint32_t pitch = info_.Width * format.pixelBytes;
  const size_t firstPlane = size_t{pitch} * info_.Height;
  SetPlanes(data, format, {block, block + firstPlane, block + firstPlane + firstPlane / 4}, pitch);
  return MFX_ERR_NONE;
}

MQSAllocatorHW::MQSAllocatorHW(VaDisplayPtr display) : display_(std::move(display)), callbacks_(kCallbacks) {
  callbacks_.pthis = this;
}

mfxStatus MQSAllocatorHW::Alloc(const mfxFrameAllocRequest& request, mfxFrameAllocResponse& response) {
  const std::scoped_lock lock(lock_);
  auto shared = std::ranges::find_if(responses_, [&](const Response& made) {
    return IsForDecoderOutput(request) && made.isDecoderOutput && made.info.FourCC == request.Info.FourCC &&
           made.info.Width == request.Info.Width && made.info.Height == request.Info.Height;
  });
  if (shared == responses_.end()) {
    if (const mfxStatus status = AddResponse(request); status != MFX_ERR_NONE) return status;
    shared = std::prev(responses_.end());
  }
  ++shared->uses;
  Answer(response, shared->ids);
  return MFX_ERR_NONE;
}

mfxStatus MQSAllocatorHW::AddResponse(const mfxFrameAllocRequest& request) {
  const FrameFormat format = FormatOf(request.Info);
  if (format.vaChroma == 0) return MFX_ERR_UNSUPPORTED;

  const size_t count = FramesAskedFor(request);
  Response made = {.info = request.Info, .isDecoderOutput = IsForDecoderOutput(request)};
  made.surfaces =
      VaSurfaces::Create(display_, format.vaChroma, format.vaFourcc, {request.Info.Width, request.Info.Height}, count);
  if (!made.surfaces) return MFX_ERR_MEMORY_ALLOC;
  while (made.ids.size() < count) made.ids.push_back(reinterpret_cast<mfxMemId>(++lastId_));
  made.mappings.resize(count);
  responses_.push_back(std::move(made));
  return MFX_ERR_NONE;
}

mfxStatus MQSAllocatorHW::Free(const mfxFrameAllocResponse& response) {
  const std::scoped_lock lock(lock_);
  const auto found = std::ranges::find(responses_, response.mids, [](Response& made) { return made.ids.data(); });
  if (found == responses_.end()) return MFX_ERR_UNDEFINED_BEHAVIOR;
  if (--found->uses == 0) responses_.erase(found);
  return MFX_ERR_NONE;
}

MQSAllocatorHW::Frame MQSAllocatorHW::Find(mfxMemId id) {
  for (Response& response : responses_) {
    const size_t index = std::ranges::find(response.ids, id) - response.ids.begin();
    if (index < response.ids.size()) return {&response, index};
  }
  return {};
}

mfxStatus MQSAllocatorHW::Lock(mfxFrameData& data, mfxMemId id) {
  if (!id && !data.MemId) return MFX_ERR_NULL_PTR;
  const std::scoped_lock lock(lock_);
  const auto [response, index] = Find(id ? id : data.MemId);
  if (!response) return MFX_ERR_INVALID_HANDLE;

  std::unique_ptr<VaMapping>& mapping = response->mappings[index];
  if (!mapping) mapping = VaMapping::Map(*response->surfaces, index);
  if (!mapping) return MFX_ERR_LOCK_MEMORY;
  const FrameFormat format = FormatOf(response->info);
  SetPlanes(data, format, {mapping->Plane(0), mapping->Plane(format.places[1].plane == 1)}, mapping->Pitch(0));
  return MFX_ERR_NONE;
}

mfxStatus MQSAllocatorHW::Unlock(mfxFrameData* data, mfxMemId id) {
  if (!id && data) id = data->MemId;
  if (!id) return MFX_ERR_NULL_PTR;
  const std::scoped_lock lock(lock_);
  const auto [response, index] = Find(id);
  if (!response) return MFX_ERR_INVALID_HANDLE;
  response->mappings[index].reset();
  if (data) SetPlanes(*data, {}, {}, 0);
  return MFX_ERR_NONE;
}

mfxStatus MQSAllocatorHW::GetHDL(mfxMemId id, mfxHDL& handle) {
  const std::scoped_lock lock(lock_);
  const auto [response, index] = Find(id);
  if (!response) return MFX_ERR_INVALID_HANDLE;
  handle = &response->surfaces->ids[index];
  return MFX_ERR_NONE;
}

}  // namespace drevo
