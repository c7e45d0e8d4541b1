#include "decoders/quicksync/sdk_bitstream.h"

#include "core/copy_values.h"

#include <algorithm>
#include <cstring>

namespace drevo {

void MQSBitstream::Write(ByteSpan bytes) {
  const ByteSpan pending = GetData();
  const size_t needed = pending.size() + bytes.size();
  if (needed > record_.MaxLength) {
    const size_t capacity = std::max(needed, size_t{record_.MaxLength} * 3 / 2);
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    CopyValues(pending, grown.get());
    buffer_ = std::move(grown);
    record_.Data = buffer_.get();
    record_.MaxLength = capacity;
  } else if (record_.DataOffset > 0) {
    std::memmove(record_.Data, pending.data(), pending.size());
  }
  CopyValues(bytes, record_.Data + pending.size());
  record_.DataOffset = 0;
  record_.DataLength = needed;
}

}  // namespace drevo
