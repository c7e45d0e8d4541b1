// The source context of a recording whose writer keeps a header file and a packet index beside it.
#pragma once

#include <memory>
#include <mutex>

#include "media/context_base.h"
#include "reader/sources/growing/indexed_recording.h"

namespace drevo {

/// Whether both the header file and the index exist.
bool FindIndexPair(std::u16string_view dataPath);

class MIndexedContext2 final : public MContextBase {
 public:
  ~MIndexedContext2() override { Close(); }

  HRESULT Open(std::u16string_view url, const XMLNodePtr& options) override;
  /// Has a limit of its own for the wait at the end.
  HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) override;
  HRESULT Seek(Time time, uint32_t flags, bool exact) override;
  /// Deletes the header file and the index if the recording has been seen to be complete.
  void Close() override;
  /// S_FALSE while the recording grows.
  HRESULT Refresh() override;
  uint32_t GetKind() const override;

 private:
  std::shared_ptr<IndexedRecording> Recording() const;

  mutable std::mutex mutex_;  ///< Guards only the pointer, so that nobody waits behind a read that waits.
  std::shared_ptr<IndexedRecording> recording_;
};

}  // namespace drevo
