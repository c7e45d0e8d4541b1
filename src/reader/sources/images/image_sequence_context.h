// The source context of a run of still images: one file is one frame.
#pragma once

#include <string>
#include <vector>

#include "media/context_base.h"

namespace drevo {

/// The first file tells the codec, and the option "frame_rate" the rate. Opening, reading, seeking and closing take
/// turns; they never block.
class MImageSeqContext final : public MContextBase {
 public:
  /// `url` is anything that ListSequenceFiles takes.
  HRESULT Open(std::u16string_view url, const XMLNodePtr& options) override;
  /// A file that cannot be read ends the sequence there.
  HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) override;
  HRESULT Seek(Time time, uint32_t flags, bool exact) override;
  void Close() override;
  uint32_t GetKind() const override { return kContextImageSequence; }

 private:
  void SetTiming(AVFormatContextFFM& holder, double rate);

  std::vector<std::u16string> files_;
  int64_t next_ = 0;
};

}  // namespace drevo
