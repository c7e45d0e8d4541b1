// The sink reader: reads the live frames of a sender, named as "vn://name" or "vantic://name".
#pragma once

#include <atomic>
#include <mutex>

#include "objects/reader/frame_pipeline.h"
#include "objects/reader/source_impl.h"

namespace drevo {

/// Whatever position is asked for, it gives the sender's current frame. The sender is never called under a lock, and an
/// open or a frame request asks it on the pool: a sender in another process may hang, and the host's wait ends at its
/// own limit or at a BreakWait all the same.
class CCoSxSinkReader final : public ISxSourceImplAsync<> {
 public:
  /// It works with `sharedOptions`, the tree of its creator; without one, with a tree of its own.
  explicit CCoSxSinkReader(XMLNodePtr sharedOptions) { SetPropsRoot(std::move(sharedOptions)); }

  HRESULT Open(const char16_t* name, const char16_t* options) override;
  HRESULT GetFormat(FormatDescriptor* format) override;
  HRESULT GetDuration(double* seconds) override;
  HRESULT GetFileName(BSTR* name) override;
  HRESULT BreakWait() override;
  HRESULT Close() override;

 private:
  /// All empty while closed.
  struct Connection {
    ComPtr<IUnknown> sender;
    uint64_t readerId = 0;  ///< By which the sender knows this reader; 0 until it has given one.
    std::u16string name;
    FormatDescriptor format;  ///< Of the last frame.
  };

  /// Finds the sender that `wanted` names and asks for its first frame, on the pool, within the limit of the open of a
  /// URL or until a BreakWait: kErrTimeout or E_ABORT then, and the sender found later is told to forget this reader.
  HRESULT ConnectOnPool(std::u16string_view name, std::u16string_view wanted, Connection& next);
  HRESULT SourceFrameGet(FrameQuery query, ComPtr<IPlatformFrame>& frame) override;
  HRESULT SinkFetchFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame);
  Connection Current();
  /// Takes up `next`, and tells the sender before to forget this reader.
  void DisconnectSender(Connection next);

  std::atomic<uint32_t> breaks_ = 0;  ///< Counts the BreakWaits; a request ends at the first after its start.
  std::mutex mutex_;
  Connection connection_;
  FramePipeline pipeline_{FramePipeline::PostProcessing::kSound};
};

}  // namespace drevo
