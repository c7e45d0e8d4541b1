// Equally long planes of bytes, one for each audio channel, that grow at the back and are consumed at the front.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "drevo/result.h"

namespace drevo {

/// Sizes are in bytes of one plane. Consuming moves no data, and planes have room to spare, so that a steady stream
/// neither allocates nor copies much. An operation that answers E_OUTOFMEMORY leaves no planes. Takes no lock.
class MChannelsBuffer {
 public:
  static constexpr int32_t kMaxPlanes = 128;
  /// As a count of channels: as many as there are.
  static constexpr int32_t kAllChannels = -1;

  int32_t GetChannelCount() const { return static_cast<int32_t>(planes_.size()); }
  size_t GetDataSize() const { return planes_.empty() ? 0 : size_; }

  /// Drops planes from the end, or adds some, which hold silence if `zero` is set.
  HRESULT SetChannelCount(int32_t channels, bool zero);
  /// Starts afresh with `bytes` of data.
  HRESULT Reset(size_t bytes, int32_t channels, bool zero);
  /// Keeps the data. New planes are silent, and so are new bytes if `zero` is set. Bytes that are cut off stay readable
  /// behind the data until the next change.
  HRESULT Resize(size_t bytes, int32_t channels, bool zero);

  /// Drops `bytes` from the front or, for a negative count, puts that much silence there. Answers `bytes`; 0 when there
  /// is no data, in which case nothing changes.
  int64_t Consume(int64_t bytes);

  /// Drops the data and keeps the planes.
  void Empty() { start_ = size_ = 0; }
  /// Frees everything.
  void Clear() { *this = {}; }

  /// Byte `offset` of a channel's data; null beyond the plane's room. A channel without a plane reads as silence.
  uint8_t* GetChannelPointer(int32_t channel, size_t offset = 0);
  /// Fills the buffer's table with `count` such pointers, from channel `first` on, and nulls behind them.
  void SetChannelPointers(size_t offset, int32_t first, int32_t count);
  /// The same; answers the table, which has `kMaxPlanes` entries.
  uint8_t* const* GetChannelPointers(size_t offset = 0, int32_t first = 0, int32_t count = kAllChannels) {
    SetChannelPointers(offset, first, count);
    return pointers_.data();
  }

  /// Makes `target` a copy of all planes in the other sample type.
  HRESULT ConvertToFloat(MChannelsBuffer& target);
  HRESULT ConvertTo16(MChannelsBuffer& target);

  /// Leaves `target` planes, and answers whether there were surplus ones with data to fold into them.
  bool Downmix(int32_t target, bool isFloat);

 private:
  using Plane = std::unique_ptr<uint8_t[]>;

  /// Moves the data so that it starts at `start` and `bytes` fit from there on.
  HRESULT Relocate(size_t start, size_t bytes);
  HRESULT FailForMemory();
  void ZeroData(size_t offset, size_t bytes);

  std::vector<Plane> planes_;
  size_t capacity_ = 0;
  size_t start_ = 0;
  size_t size_ = 0;
  std::vector<uint8_t> silence_;
  std::array<uint8_t*, kMaxPlanes> pointers_{};
};

}  // namespace drevo
