/*
 * Holds one allocation of `capacity_` bytes per channel, with the data in the same window of each:
 * `size_` bytes from `start_`. Resize moves the window's end and Consume its start, so taking
 * samples from the front copies nothing; Relocate shifts the window or enlarges the planes when an
 * edge would leave them. Because these numbers hold for all planes alike, a failed allocation
 * clears the whole buffer instead of leaving planes of unequal size.
 */
#include "media/audio/channels_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/audio/downmix.h"
#include "primitives/vector/convert_samples.h"

namespace drevo {
namespace {

constexpr size_t kMaxPlaneBytes = INT32_MAX;

// Leaves at least 256 KiB spare and rounds up to a multiple of 512 KiB: 0 bytes give 512 KiB, 300
// KiB give 1,024 KiB.
size_t CapacityFor(size_t bytes) {
  constexpr size_t kHeadroom = 256 * 1024;
  constexpr size_t kStep = 512 * 1024;
  return (bytes + kHeadroom + kStep - 1) / kStep * kStep;
}

std::unique_ptr<uint8_t[]> AllocatePlane(size_t bytes) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

template <class From, class To, class Convert>
HRESULT ConvertPlanes(MChannelsBuffer& source, MChannelsBuffer& target, Convert convert) {
  const size_t samples = source.GetDataSize() / sizeof(From);
  const HRESULT result = target.Reset(samples * sizeof(To), source.GetChannelCount(), /*zero=*/false);
  for (int32_t channel = 0; channel < target.GetChannelCount(); ++channel) {
    convert(reinterpret_cast<const From*>(source.GetChannelPointer(channel)),
            reinterpret_cast<To*>(target.GetChannelPointer(channel)), static_cast<int32_t>(samples));
  }
  return result;
}

}  // namespace

HRESULT MChannelsBuffer::SetChannelCount(int32_t channels, bool zero) {
  const size_t count = std::clamp(channels, 0, kMaxPlanes);
  if (count <= planes_.size()) planes_.resize(count);
  // A plane needs a size even while nothing is held.
  if (capacity_ == 0) capacity_ = CapacityFor(0);
  while (planes_.size() < count) {
    Plane plane = AllocatePlane(capacity_);
    if (!plane) return FailForMemory();
    // The new plane joins in the window that the others have. With `zero` false its bytes there
    // are undefined until the caller writes them.
    if (zero) std::memset(plane.get() + start_, 0, size_);
    planes_.push_back(std::move(plane));
  }
  return S_OK;
}

HRESULT MChannelsBuffer::Reset(size_t bytes, int32_t channels, bool zero) {
  // Comes first so that no old data is copied when the planes grow.
  Empty();
  if (channels >= 0 && Failed(SetChannelCount(channels, /*zero=*/false))) return E_OUTOFMEMORY;
  return Resize(bytes, kAllChannels, zero);
}

HRESULT MChannelsBuffer::Resize(size_t bytes, int32_t channels, bool zero) {
  // Surplus planes go before any growth, which then need not move them. Missing ones are added at
  // the end, once `size_` is final, so that their silence covers the new length.
  if (channels >= 0 && channels < GetChannelCount()) planes_.resize(channels);
  if (bytes > capacity_ - start_ && Failed(Relocate(0, bytes))) return E_OUTOFMEMORY;
  if (zero && bytes > size_) ZeroData(size_, bytes - size_);
  size_ = bytes;
  return channels > GetChannelCount() ? SetChannelCount(channels, /*zero=*/true) : S_OK;
}

int64_t MChannelsBuffer::Consume(int64_t bytes) {
  if (GetDataSize() == 0) return 0;
  if (bytes >= static_cast<int64_t>(size_)) {
    Empty();
  } else if (bytes > 0) {
    start_ += bytes;
    size_ -= bytes;
  } else {
    // Negating after the cast is well defined even for the lowest int64_t.
    const size_t gap = -static_cast<size_t>(bytes);
    // With `start_` at 200 and a gap of 960, the data moves to 960; the start then drops to 0 and
    // the first 960 bytes become zeros.
    if (gap > start_ && Failed(Relocate(gap, size_))) return 0;
    start_ -= gap;
    size_ += gap;
    ZeroData(0, gap);
  }
  return bytes;
}

// Missing channels share one block of zeros, which callers may read but must not write. Pointers
// to that block end when it has to grow.
uint8_t* MChannelsBuffer::GetChannelPointer(int32_t channel, size_t offset) {
  if (channel >= 0 && channel < GetChannelCount()) {
    return offset < capacity_ - start_ ? planes_[channel].get() + start_ + offset : nullptr;
  }
  // As long as a plane, so that whatever may be read of one may be read here.
  if (silence_.size() < capacity_) silence_.assign(capacity_, 0);
  return silence_.data();
}

void MChannelsBuffer::SetChannelPointers(size_t offset, int32_t first, int32_t count) {
  count = count < 0 ? GetChannelCount() : std::min(count, kMaxPlanes);
  pointers_.fill(nullptr);
  for (int32_t i = 0; i < count; ++i) pointers_[i] = GetChannelPointer(first + i, offset);
}

HRESULT MChannelsBuffer::ConvertToFloat(MChannelsBuffer& target) {
  return ConvertPlanes<int16_t, float>(
      *this, target, [](const int16_t* from, float* to, int32_t count) { ConvertSamples_16s32f(from, to, count, 15); });
}

HRESULT MChannelsBuffer::ConvertTo16(MChannelsBuffer& target) {
  return ConvertPlanes<float, int16_t>(*this, target, [](const float* from, int16_t* to, int32_t count) {
    ConvertSamples_32f16s(from, to, count, RoundMode::kNearestEven, -15);
  });
}

bool MChannelsBuffer::Downmix(int32_t target, bool isFloat) {
  if (target < 1) return false;
  const bool folds = GetDataSize() > 0 && GetChannelCount() > target;
  if (folds) {
    // The buffer does not record its sample type, so `isFloat` must match what the planes hold.
    const auto samples = static_cast<int32_t>(size_ / (isFloat ? sizeof(float) : sizeof(int16_t)));
    DownmixPlanes({GetChannelPointers(), planes_.size()}, target, samples, isFloat);
  }
  // Keeps the leading planes, where the mix is, or adds silent ones when there were fewer than
  // `target`.
  SetChannelCount(target, /*zero=*/true);
  return folds;
}

HRESULT MChannelsBuffer::Relocate(size_t start, size_t bytes) {
  // Subtracting instead of adding keeps the test itself from overflowing.
  if (start > kMaxPlaneBytes || bytes > kMaxPlaneBytes - start) return FailForMemory();
  const size_t capacity = std::max(capacity_, CapacityFor(start + bytes));
  for (Plane& plane : planes_) {
    Plane larger = capacity > capacity_ ? AllocatePlane(capacity) : nullptr;
    if (capacity > capacity_ && !larger) return FailForMemory();
    // Needs memmove, because source and destination can overlap when the plane keeps its
    // allocation.
    std::memmove((larger ? larger : plane).get() + start, plane.get() + start_, size_);
    if (larger) plane = std::move(larger);
  }
  // Updated after the loop, since each copy reads from the old `start_`.
  capacity_ = capacity;
  start_ = start;
  return S_OK;
}

HRESULT MChannelsBuffer::FailForMemory() {
  Clear();
  return E_OUTOFMEMORY;
}

void MChannelsBuffer::ZeroData(size_t offset, size_t bytes) {
  for (const Plane& plane : planes_) std::memset(plane.get() + start_ + offset, 0, bytes);
}

}  // namespace drevo
