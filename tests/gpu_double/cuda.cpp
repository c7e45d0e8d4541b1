// The adapter as NVIDIA's driver shows it. Its parser shows pictures late and in bursts.

// clang-format off
#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_nvcuvid.h>
// clang-format on

#include <cstring>
#include <functional>
#include <optional>

#include "gpu_double/internals.h"

namespace drevo::test {
namespace {

constexpr CUresult kOk = CUDA_SUCCESS;
constexpr auto kError = static_cast<CUresult>(1);

// The depth of this thread's context stack. Creating a context counts as a push, since the driver
// makes a new context current, so the creator has to pop once as well.
thread_local int currentContexts = 0;
bool RequireContext() { return Require(currentContexts > 0, "no context is current"); }

// Holds the copy asked for last until cuStreamSynchronize runs it; before that the host memory
// keeps its old contents.
struct Stream {
  Counted counted;
  std::function<void()> copy;
};

// Decoded pictures wait in `surfaces` under the index the parser gave them, and a later one with
// the same index replaces the earlier, as on a reused surface. One at a time becomes NV12 memory
// in `mapped`.
struct Decoder {
  Counted counted;
  CUVIDDECODECREATEINFO info;
  std::map<int, AVFramePtr> surfaces;
  std::optional<Nv12Memory> mapped;
};

// Stands between the software decoder and the caller's three callbacks. Pictures arrive in the
// order they show, so the queue needs no sorting.
struct Parser {
  bool Show(size_t keep) {
    bool sound = true;
    // The callback gets a pointer into the queue, so the entry is removed only after it returns. A
    // failure is remembered, but the rest are still shown.
    for (; waiting.size() > keep; waiting.pop_front()) {
      sound &= parameters.pfnDisplayPicture(parameters.pUserData, &waiting.front()) != 0;
    }
    return sound;
  }

  bool Announce(const AVFrame& picture) {
    if (surfaces > 0 && picture.width == format.display_area.right) return true;
    // The waiting pictures belong to the old format, and the callback below may replace the
    // decoder that holds them, so they go out first.
    const bool shown = Show(0);
    format = {.codec = parameters.CodecType,
              .min_num_decode_surfaces = 6,
              .display_area = {0, 0, picture.width, picture.height}};
    // Coded sizes are whole blocks of 16: a height of 1080 becomes 1088. cuvidDecodePicture holds
    // the decoder to the same rounding.
    format.coded_width = FFALIGN(picture.width, 16);
    format.coded_height = FFALIGN(picture.height, 16);
    format.chroma_format = picture.format == AV_PIX_FMT_YUV422P ? cudaVideoChromaFormat_422 : cudaVideoChromaFormat_420;
    // The callback answers with the number of surfaces it made; fewer than the six asked for, or 0
    // for failure, fails the parse.
    surfaces = parameters.pfnSequenceCallback(parameters.pUserData, &format);
    return shown && surfaces >= format.min_num_decode_surfaces;
  }

  bool Decode(const AVFrame& picture) {
    if (!Announce(picture)) return false;
    // Surfaces are used in turn: of 6, the first picture takes index 1, the sixth 0 and the
    // seventh 1 again. In place of a bitstream goes the address of the decoded frame, which
    // cuvidDecodePicture casts back, so the caller has to pass the pointer on unchanged.
    CUVIDPICPARAMS work = {.CurrPicIdx = ++pictures % surfaces,
                           .pBitstreamData = reinterpret_cast<const uint8_t*>(&picture)};
    if (!parameters.pfnDecodePicture(parameters.pUserData, &work)) return false;
    // A picture without a stamp shows its running number instead, counted from 1.
    const int64_t time = picture.pts == AV_NOPTS_VALUE ? pictures : picture.pts;
    waiting.push_back({work.CurrPicIdx, !picture.interlaced_frame, picture.top_field_first, 0, time});
    // Nothing shows until five wait; then the queue is cut to the allowed delay. With a delay of
    // 1, the fifth picture lets four out at once.
    return waiting.size() < 5 || Show(parameters.ulMaxDisplayDelay);
  }

  Counted counted;
  CUVIDPARSERPARAMS parameters;
  SoftDecoder decoder;
  CUVIDEOFORMAT format;
  int surfaces = 0;
  int pictures = 0;
  std::deque<CUVIDPARSERDISPINFO> waiting;
};

template <class Object, class Handle>
CUresult Create(Handle* handle, Object* object) {
  *handle = reinterpret_cast<Handle>(object);
  return kOk;
}

// A handle is the object's bare address and carries no type, so each caller names the type that
// Create was given.
template <class Object, class Handle>
CUresult Destroy(Handle handle) {
  delete reinterpret_cast<Object*>(handle);
  return kOk;
}

}  // namespace

extern "C" {

CUresult cuInit(unsigned) { return TheGpu().cudaDevices.empty() ? kError : kOk; }
CUresult cuDeviceGetCount(int* count) {
  *count = static_cast<int>(TheGpu().cudaDevices.size());
  return kOk;
}
CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  *device = ordinal;
  return kOk;
}
CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice ordinal) {
  // An ordinal that is not listed throws, as does an attribute missing from the map below, rather
  // than returning an error.
  const CudaDevice& device = TheGpu().cudaDevices.at(ordinal);
  *value = std::map<int, int>{{75, device.major},
                              {76, device.minor},
                              {16, device.multiprocessors},
                              {13, device.clock},
                              {20, device.computeMode}}
               .at(attribute);
  return kOk;
}

CUresult cuCtxCreate_v2(CUcontext* context, unsigned, CUdevice device) {
  TheGpu().cudaDeviceUsed = device;
  ++currentContexts;
  return Create(context, new Counted);
}
CUresult cuCtxDestroy_v2(CUcontext context) {
  Require(currentContexts == 0, "a context was left current");
  return Destroy<Counted>(context);
}
CUresult cuCtxPushCurrent_v2(CUcontext) {
  ++currentContexts;
  return kOk;
}
CUresult cuCtxPopCurrent_v2(CUcontext*) {
  return Require(currentContexts-- > 0, "a pop without a push") ? kOk : kError;
}
// Locks nothing; being Counted, it shows in `liveObjects` until it is given back.
CUresult cuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext) { return Create(lock, new Counted); }
CUresult cuvidCtxLockDestroy(CUvideoctxlock lock) { return Destroy<Counted>(lock); }

CUresult cuStreamCreate(CUstream* stream, unsigned) { return RequireContext() ? Create(stream, new Stream) : kError; }
CUresult cuStreamDestroy_v2(CUstream stream) { return Destroy<Stream>(stream); }
CUresult cuMemcpyDtoHAsync_v2(void* host, CUdeviceptr device, size_t bytes, CUstream stream) {
  if (!RequireContext() || TheGpu().readsFail) return kError;
  // Captures the two addresses, not the bytes, so both memories must last until the stream is
  // synchronized.
  reinterpret_cast<Stream*>(stream)->copy = [=] { std::memcpy(host, reinterpret_cast<void*>(device), bytes); };
  return kOk;
}
CUresult cuStreamSynchronize(CUstream stream) {
  // Taking the copy out of the stream keeps a second call from running it again on memory that may
  // be gone.
  if (const auto copy = std::exchange(reinterpret_cast<Stream*>(stream)->copy, nullptr)) copy();
  return kOk;
}

CUresult cuvidCreateDecoder(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) {
  if (!RequireContext()) return kError;
  TheGpu().pools.push_back({int(info->ulWidth), int(info->ulHeight), int(info->ulNumDecodeSurfaces)});
  return Create(decoder, new Decoder{.info = *info});
}
CUresult cuvidDestroyDecoder(CUvideodecoder decoder) {
  Require(RequireContext() && !static_cast<Decoder*>(decoder)->mapped, "a picture was left mapped");
  return Destroy<Decoder>(decoder);
}
CUresult cuvidDecodePicture(CUvideodecoder handle, CUVIDPICPARAMS* work) {
  auto& decoder = *static_cast<Decoder*>(handle);
  const auto* picture = reinterpret_cast<const AVFrame*>(work->pBitstreamData);
  Require(int(decoder.info.ulWidth) == FFALIGN(picture->width, 16) &&
              int(decoder.info.ulHeight) == FFALIGN(picture->height, 16),
          "the decoder was made for another size");
  // The clone holds its own reference to the pixels, as the parser drops its frame when
  // cuvidParseVideoData returns.
  decoder.surfaces[work->CurrPicIdx].reset(av_frame_clone(picture));
  return kOk;
}
CUresult cuvidMapVideoFrame64(CUvideodecoder handle, int index, unsigned long long* address, unsigned* pitch,
                              CUVIDPROCPARAMS*) {
  auto& decoder = *static_cast<Decoder*>(handle);
  if (!RequireContext() || !Require(!decoder.mapped, "a picture was left mapped")) return kError;
  Nv12Memory& memory = decoder.mapped.emplace(decoder.info.ulTargetWidth, decoder.info.ulTargetHeight);
  memory.Fill(*decoder.surfaces.at(index));
  *address = reinterpret_cast<uintptr_t>(memory.bytes.data());
  *pitch = memory.pitch;
  return kOk;
}
CUresult cuvidUnmapVideoFrame64(CUvideodecoder handle, unsigned long long) {
  std::optional<Nv12Memory>& mapped = static_cast<Decoder*>(handle)->mapped;
  // Poisoned before it is freed, so that a copy run after the unmapping does not find the picture
  // intact.
  std::ranges::fill(mapped.value().bytes, kPoison);
  mapped.reset();
  return kOk;
}

CUresult cuvidCreateVideoParser(CUvideoparser* parser, CUVIDPARSERPARAMS* parameters) {
  const std::map<int, AVCodecID> codecs = {
      {0, AV_CODEC_ID_MPEG1VIDEO}, {1, AV_CODEC_ID_MPEG2VIDEO}, {2, AV_CODEC_ID_MPEG4}, {4, AV_CODEC_ID_H264},
      {8, AV_CODEC_ID_HEVC},       {9, AV_CODEC_ID_VP8},        {10, AV_CODEC_ID_VP9}};
  return Create(parser,
                new Parser{.parameters = *parameters, .decoder = SoftDecoder(codecs.at(parameters->CodecType))});
}
CUresult cuvidDestroyVideoParser(CUvideoparser parser) { return Destroy<Parser>(parser); }
CUresult cuvidParseVideoData(CUvideoparser handle, CUVIDSOURCEDATAPACKET* packet) {
  auto& parser = *static_cast<Parser*>(handle);
  const bool ends = packet->flags & CUVID_PKT_ENDOFSTREAM;
  if (packet->payload_size > 0) {
    parser.decoder.Send({packet->payload, packet->payload_size},
                        packet->flags & CUVID_PKT_TIMESTAMP ? packet->timestamp : AV_NOPTS_VALUE);
  }
  // Must come before the loop: it brings out the pictures the software decoder still held back.
  if (ends) parser.decoder.End();

  bool sound = true;
  // The exchange empties the list, so no picture is handed on twice. `&=` does not short-circuit,
  // so the pictures after a failed one are still decoded.
  for (const AVFramePtr& picture : std::exchange(parser.decoder.shown, {})) sound &= parser.Decode(*picture);
  if (ends) sound &= parser.Show(0);
  return sound ? kOk : kError;
}

}  // extern "C"

}  // namespace drevo::test
