// NVIDIA's driver libraries, which are loaded at run time because most machines do not have them.
#pragma once

// The video header needs the types of the first and does not include it.
// clang-format off
#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_nvcuvid.h>
// clang-format on

#include <memory>
#include <optional>

#include "platform/os/shared_library.h"

namespace drevo {

/// The entry points that we use.
class CudaDriver {
 public:
  /// Null when a library or an entry point is missing, or the driver does not start.
  static std::unique_ptr<const CudaDriver> Load();

  /// The fastest device of the newest generation among those that may be used; device 0 when none may.
  std::optional<CUdevice> ChooseDevice() const;

  tcuInit* init;
  tcuDeviceGetCount* deviceGetCount;
  tcuDeviceGet* deviceGet;
  tcuDeviceGetAttribute* deviceGetAttribute;
  tcuCtxCreate_v2* contextCreate;
  tcuCtxDestroy_v2* contextDestroy;
  tcuCtxPushCurrent_v2* contextPush;
  tcuCtxPopCurrent_v2* contextPop;
  tcuStreamCreate* streamCreate;
  tcuStreamDestroy_v2* streamDestroy;
  tcuStreamSynchronize* streamSynchronize;
  tcuMemcpyDtoHAsync_v2* copyToHostAsync;

  tcuvidCtxLockCreate* lockCreate;
  tcuvidCtxLockDestroy* lockDestroy;
  tcuvidCreateVideoParser* parserCreate;
  tcuvidDestroyVideoParser* parserDestroy;
  tcuvidParseVideoData* parse;
  tcuvidCreateDecoder* decoderCreate;
  tcuvidDestroyDecoder* decoderDestroy;
  tcuvidDecodePicture* decodePicture;
  tcuvidMapVideoFrame64* mapFrame;
  tcuvidUnmapVideoFrame64* unmapFrame;

 private:
  SharedLibrary cuda_;
  SharedLibrary cuvid_;
};

/// Owns one of the driver's objects; the deleter is the entry point that destroys it.
template <class Handle>
using CudaOwner = std::unique_ptr<std::remove_pointer_t<Handle>, CUresult (*)(Handle)>;

/// Makes a context the calling thread's own for a scope. The thread is the host's, so none may be left behind.
class CurrentCudaContext {
 public:
  CurrentCudaContext(const CudaDriver& driver, CUcontext context)
      : driver_(driver), pushed_(driver.contextPush(context) == CUDA_SUCCESS) {}
  CurrentCudaContext(const CurrentCudaContext&) = delete;
  ~CurrentCudaContext() {
    if (CUcontext popped; pushed_) driver_.contextPop(&popped);
  }

  explicit operator bool() const { return pushed_; }

 private:
  const CudaDriver& driver_;
  const bool pushed_;
};

}  // namespace drevo
