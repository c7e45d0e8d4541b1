// The memory into which the Media SDK decodes: heap blocks, or surfaces on the adapter.
#pragma once

#include <mfxvideo.h>

#include <list>
#include <mutex>

#include "decoders/hardware/va_display.h"

namespace drevo {

/// The operations answer the SDK's status codes. A frame is named by the identifier given, else by that in its data.
class MQSAllocatorBase {
 public:
  MQSAllocatorBase() = default;
  MQSAllocatorBase(const MQSAllocatorBase&) = delete;
  virtual ~MQSAllocatorBase() = default;

  virtual mfxStatus Alloc(const mfxFrameAllocRequest& request, mfxFrameAllocResponse& response) = 0;
  virtual mfxStatus Free(const mfxFrameAllocResponse& response) = 0;
  /// Sets the planes and the pitch of `data`, which hold until `Unlock`.
  virtual mfxStatus Lock(mfxFrameData& data, mfxMemId id = nullptr) = 0;
  virtual mfxStatus Unlock(mfxFrameData*, mfxMemId = nullptr) { return MFX_ERR_NONE; }
  virtual bool IsVideoMemory() const = 0;
};

/// Holds the frames of one request at a time, and five more than it asks for. The SDK never calls it.
class MQSAllocatorSW final : public MQSAllocatorBase {
 public:
  mfxStatus Alloc(const mfxFrameAllocRequest& request, mfxFrameAllocResponse& response) override;
  mfxStatus Free(const mfxFrameAllocResponse& response) override;
  mfxStatus Lock(mfxFrameData& data, mfxMemId id = nullptr) override;
  bool IsVideoMemory() const override { return false; }

 private:
  mfxFrameInfo info_ = {};
  std::vector<std::vector<uint8_t>> blocks_;
  std::vector<mfxMemId> ids_;  ///< The address of each block.
};

/// The SDK calls it too, on any thread. Its request for the decoder's output frames is answered with those that exist.
class MQSAllocatorHW final : public MQSAllocatorBase {
 public:
  explicit MQSAllocatorHW(VaDisplayPtr display);

  /// For the session, which must be closed before the allocator goes.
  mfxFrameAllocator& Callbacks() { return callbacks_; }

  mfxStatus Alloc(const mfxFrameAllocRequest& request, mfxFrameAllocResponse& response) override;
  mfxStatus Free(const mfxFrameAllocResponse& response) override;
  mfxStatus Lock(mfxFrameData& data, mfxMemId id = nullptr) override;
  mfxStatus Unlock(mfxFrameData* data, mfxMemId id = nullptr) override;
  /// The address of the frame's VASurfaceID.
  mfxStatus GetHDL(mfxMemId id, mfxHDL& handle);
  bool IsVideoMemory() const override { return true; }

 private:
  struct Response {
    mfxFrameInfo info;
    bool isDecoderOutput = false;
    int uses = 0;
    std::unique_ptr<VaSurfaces> surfaces;
    std::vector<mfxMemId> ids;  ///< Consecutive numbers.
    std::vector<std::unique_ptr<VaMapping>> mappings;
  };
  struct Frame {
    Response* response = nullptr;  ///< Null for an unknown identifier.
    size_t index = 0;
  };

  mfxStatus AddResponse(const mfxFrameAllocRequest& request);
  Frame Find(mfxMemId id);

  const VaDisplayPtr display_;
  mfxFrameAllocator callbacks_;
  std::mutex lock_;
  std::list<Response> responses_;
  uintptr_t lastId_ = 0;
};

}  // namespace drevo
