// The buffer from which the Media SDK reads its elementary stream.
#pragma once

#include <mfxvideo.h>

#include "decoders/bitstream/packet_constructor.h"

namespace drevo {

/// We append at the end, and the SDK consumes from the front by moving the offset in `Record()`.
class MQSBitstream final : public MPacketDataReceiver {
 public:
  ByteSpan GetData() const override { return {record_.Data + record_.DataOffset, record_.DataLength}; }
  /// Moves what is pending to the front. When that leaves too little room, grows by at least a half.
  void Write(ByteSpan bytes) override;
  void Reset() override { record_.DataOffset = record_.DataLength = 0; }

  mfxBitstream& Record() { return record_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  mfxBitstream record_ = {};
};

}  // namespace drevo
