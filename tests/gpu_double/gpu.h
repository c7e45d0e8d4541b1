// The controls of the software adapter, and what it has seen.
//
// It is strict: pixels exist only after the call that waits for them, memory that was given back is poisoned or freed,
// rows are padded, and data without start codes are refused. Breaches of a protocol are listed in `violations`.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace drevo::test {

using GpuBytes = std::vector<uint8_t>;

/// The buffers of one picture submitted through VA-API.
struct VaPicture {
  uint32_t surface = 0;
  GpuBytes parameters, matrix;
  std::vector<GpuBytes> slices, sliceData;
};

struct SurfacePool {
  int width, height, count;
  bool operator==(const SurfacePool&) const = default;
};

struct CudaDevice {
  int major = 7, multiprocessors = 10, clock = 1000, computeMode = 0, minor = 0;
};

/// Set and read while no decoder is at work.
struct Gpu {
  std::vector<std::string> violations;
  int liveObjects = 0;
  /// Made by VA-API or for an NVIDIA decoder.
  std::vector<SurfacePool> pools;
  bool readsFail = false;

  // VA-API. A surface shows the number of the picture last submitted to it, unless that is H.264 with a header here.
  bool hasRenderNode = true;
  bool decodesAnything = true;
  bool derivesImages = true;
  std::map<int, GpuBytes> h264Headers;  ///< With start codes, by coded width.
  std::vector<VaPicture> pictures;

  // The Media SDK.
  std::set<int> implementations;  ///< For which `MFXInit` succeeds.
  std::vector<int> implementationsAsked;
  int headerWidth = 160;
  int headerHeight = 128;
  bool headerIsTenBit = false;

  // NVIDIA.
  std::vector<CudaDevice> cudaDevices;
  int cudaDeviceUsed = -1;
};

Gpu& TheGpu();

}  // namespace drevo::test
