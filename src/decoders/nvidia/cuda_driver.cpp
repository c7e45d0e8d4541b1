/*
 * Opens the CUDA and video decoding libraries at run time, fills a table of their entry points and
 * picks a device to decode on. Load gives out a driver only when every entry point is bound and
 * cuInit has succeeded, so ChooseDevice can call through the pointers without checking them.
 */
#include "decoders/nvidia/cuda_driver.h"

#include <algorithm>
#include <utility>

namespace drevo {
namespace {

template <class Function>
bool Bind(const SharedLibrary& library, const char* name, Function*& entry) {
  // The function type comes from the field passed in, so the compiler cannot tell when a name and
  // its field do not belong together.
  entry = library.Find<Function>(name);
  return entry != nullptr;
}

}  // namespace

std::unique_ptr<const CudaDriver> CudaDriver::Load() {
  auto driver = std::make_unique<CudaDriver>();
  CudaDriver& d = *driver;
  // The driver keeps the library itself, as the entry points are valid only while it stays loaded.
  const SharedLibrary& cuda = d.cuda_ = SharedLibrary(u"libcuda.so.1");
  // The chain stops at its first failure, and cuInit has to succeed before other CUDA calls are
  // made.
  const bool started =
      cuda && Bind(cuda, "cuInit", d.init) && d.init(0) == CUDA_SUCCESS &&
      Bind(cuda, "cuDeviceGetCount", d.deviceGetCount) && Bind(cuda, "cuDeviceGet", d.deviceGet) &&
      Bind(cuda, "cuDeviceGetAttribute", d.deviceGetAttribute) && Bind(cuda, "cuCtxCreate_v2", d.contextCreate) &&
      Bind(cuda, "cuCtxDestroy_v2", d.contextDestroy) && Bind(cuda, "cuCtxPushCurrent_v2", d.contextPush) &&
      Bind(cuda, "cuCtxPopCurrent_v2", d.contextPop) && Bind(cuda, "cuStreamCreate", d.streamCreate) &&
      Bind(cuda, "cuStreamDestroy_v2", d.streamDestroy) && Bind(cuda, "cuStreamSynchronize", d.streamSynchronize) &&
      Bind(cuda, "cuMemcpyDtoHAsync_v2", d.copyToHostAsync);
  if (!started) return nullptr;

  const SharedLibrary& cuvid = d.cuvid_ = SharedLibrary(u"libnvcuvid.so.1");
  const bool complete =
      cuvid && Bind(cuvid, "cuvidCtxLockCreate", d.lockCreate) && Bind(cuvid, "cuvidCtxLockDestroy", d.lockDestroy) &&
      Bind(cuvid, "cuvidCreateVideoParser", d.parserCreate) &&
      Bind(cuvid, "cuvidDestroyVideoParser", d.parserDestroy) && Bind(cuvid, "cuvidParseVideoData", d.parse) &&
      Bind(cuvid, "cuvidCreateDecoder", d.decoderCreate) && Bind(cuvid, "cuvidDestroyDecoder", d.decoderDestroy) &&
      Bind(cuvid, "cuvidDecodePicture", d.decodePicture) && Bind(cuvid, "cuvidMapVideoFrame64", d.mapFrame) &&
      Bind(cuvid, "cuvidUnmapVideoFrame64", d.unmapFrame);
  return complete ? std::move(driver) : nullptr;
}

namespace {

/// How many cores a multiprocessor of a compute capability holds; a later one than these counts as the last.
int CoresPerMultiprocessor(int major, int minor) {
  // Must stay in ascending order, since the last entry not above the capability wins: 7.5 takes
  // the 64 cores of 7.0.
  constexpr struct {
    int major, minor, cores;
  } kGenerations[] = {{1, 0, 8},   {2, 0, 32}, {2, 1, 48}, {3, 0, 192}, {5, 0, 128}, {6, 0, 64},
                      {6, 1, 128}, {7, 0, 64}, {8, 0, 64}, {8, 6, 128}, {9, 0, 128}};
  int cores = kGenerations[0].cores;
  for (const auto& generation : kGenerations) {
    if (std::pair(generation.major, generation.minor) <= std::pair(major, minor)) cores = generation.cores;
  }
  return cores;
}

}  // namespace

std::optional<CUdevice> CudaDriver::ChooseDevice() const {
  constexpr int kProhibited = 2;
  constexpr int kLastOldGeneration = 2;  // These compete by speed alone.

  int count = 0;
  if (deviceGetCount(&count) != CUDA_SUCCESS) return std::nullopt;

  std::optional<CUdevice> best;
  std::pair<int, int64_t> bestRank;
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    CUdevice device;
    if (deviceGet(&device, ordinal) != CUDA_SUCCESS) continue;
    const auto attribute = [&](CUdevice_attribute name) {
      int value = 0;
      // An attribute that cannot be read counts as 0, which lowers the device's rank but does not
      // exclude it.
      return deviceGetAttribute(&value, name, device) == CUDA_SUCCESS ? value : 0;
    };
    const int major = attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR);
    const int cores = CoresPerMultiprocessor(major, attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR));
    // Pairs compare generation first, and speed only between equals. The product is 64 bits wide
    // because 72 multiprocessors at 1,700,000 kHz with 128 cores already exceed 32 bits.
    std::pair rank = {std::max(major, kLastOldGeneration),
                      int64_t{attribute(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT)} *
                          attribute(CU_DEVICE_ATTRIBUTE_CLOCK_RATE) * cores};
    // Ranks below every permitted device, whose generation counts as at least 2.
    if (attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_MODE) == kProhibited) rank = {};
    // The first device that answers is taken whatever its rank, and on a tie the lower ordinal
    // stays.
    if (!best || rank > bestRank) {
      best = device;
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace drevo
