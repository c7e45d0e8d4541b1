/*
 * Builds a resampler's state in a single block: the state itself, the advances, the row pointers
 * and one row of coefficients per phase. Creation checks the arguments, works out the layout,
 * designs a temporary prototype and then samples it into the rows. Since the state lies at the
 * start of the block, releasing it releases all the tables.
 */
#include "primitives/resample/resampler_state.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

#include "primitives/resample/filter_design.h"
#include "primitives/vector/aligned_memory.h"

namespace drevo {
namespace {

constexpr int64_t kMaxFilterBytes = INT32_MAX - 1;
constexpr double kQ14One = 16384;

/// An advance is the whole part of the ratio plus at most 2, and must fit 16 bits.
constexpr int64_t kMaxWholeRatio = INT16_MAX - 2;

// For values that are not negative: with a multiple of 4, 5 gives 8 and 8 stays 8.
constexpr int64_t RoundUp(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

/// The dimensions of a filter, and where its tables lie behind the state, in bytes.
template <typename Coefficient>
struct FilterLayout {
  // Both rates must be positive. 44100 to 48000 becomes 147 to 160, and a filter length of 30
  // becomes 32, half of which is 16.
  FilterLayout(int32_t in, int32_t out, int32_t filterLength)
      : inRate(in / std::gcd(in, out)), phases(out / std::gcd(in, out)), halfLength(RoundUp(filterLength, 4) / 2) {}

  // Room for the 2 * halfLength + 1 taps of phase 0. As halfLength is even, the stride stays a
  // multiple of 4.
  int64_t RowStride() const { return 2 * halfLength + 4; }
  // The farthest tap lies halfLength input samples from the centre, each worth `phases` entries;
  // the 1 is the centre.
  int64_t PrototypeLength() const { return halfLength * phases + 1; }

  int64_t AdvanceOffset() const { return RoundUp(sizeof(AudioResamplerState), kBlockAlignment); }
  // Eight advances fill 16 bytes, so rounding up to 8 keeps the pointers behind them aligned.
  int64_t PointersOffset() const { return AdvanceOffset() + RoundUp(phases, 8) * sizeof(int16_t); }
  int64_t RowsOffset() const {
    return RoundUp(PointersOffset() + RoundUp(phases + 1, 4) * sizeof(void*), kBlockAlignment);
  }
  int64_t BlockBytes() const { return RowsOffset() + phases * RowStride() * sizeof(Coefficient); }

  bool IsWithinLimits() const {
    // The element count is tested before BlockBytes() multiplies it by the element size. It can
    // come near 2^62, which fits 64 bits, but four times that does not.
    if (inRate / phases > kMaxWholeRatio || phases * RowStride() > kMaxFilterBytes) return false;
    const int64_t prototypeWidth = std::is_same_v<Coefficient, float> ? sizeof(double) : sizeof(int16_t);
    // This also keeps the prototype's length within the int32_t count with which it is later
    // scaled.
    return BlockBytes() + PrototypeLength() * prototypeWidth <= kMaxFilterBytes;
  }

  int64_t inRate;
  int64_t phases;
  int64_t halfLength;
};

void ToCoefficient(double value, float& coefficient) { coefficient = static_cast<float>(value); }
void ToCoefficient(double value, int16_t& coefficient) {
  // The half makes the truncating cast round to nearest: -2.6 becomes -3.1 and then -3.
  coefficient = static_cast<int16_t>(value * kQ14One + (value > 0 ? 0.5 : -0.5));
}

/// The window of phase 0 starts one sample earlier than the others, hence the corrections on the way out and in.
int16_t AdvanceAfter(int64_t phase, int64_t inRate, int64_t phases) {
  const int64_t next = phase + inRate;
  // For 147 to 160, phase 0 leads to phase 147 and the window moves by 0 + 1 = 1. Phase 13 leads
  // to phase 0 of the next sample, where it moves by 1 - 1 = 0.
  return static_cast<int16_t>(next / phases + (phase == 0) - (next % phases == 0));
}

/// Lays the state out in `block`. Each tap takes the prototype's value at its distance from the output instant.
template <typename Coefficient>
AudioResamplerState* BuildState(std::byte* block, const FilterLayout<Coefficient>& layout, const double* prototype,
                                ResamplerMode mode) {
  auto* advance = reinterpret_cast<int16_t*>(block + layout.AdvanceOffset());
  auto* rows = reinterpret_cast<const void**>(block + layout.PointersOffset());
  // Constructed at the very start of `block`, which must hold BlockBytes() bytes.
  auto* state = new (block) AudioResamplerState{.inRate = static_cast<int32_t>(layout.inRate),
                                                .phaseCount = static_cast<int32_t>(layout.phases),
                                                .scale = std::is_same_v<Coefficient, float> ? 1 : 1 / kQ14One,
                                                .halfLength = static_cast<int32_t>(layout.halfLength),
                                                .precise = mode == ResamplerMode::kPrecise,
                                                .advance = advance,
                                                .rows = rows};

  auto* row = reinterpret_cast<Coefficient*>(block + layout.RowsOffset());
  for (int64_t phase = 0; phase < layout.phases; ++phase, row += layout.RowStride()) {
    advance[phase] = AdvanceAfter(phase, layout.inRate, layout.phases);
    rows[phase] = row;
    const int32_t taps = state->TapCount(phase);
    // Every window ends halfLength samples after the current one, so a phase with fewer taps
    // starts later.
    const int64_t firstSample = layout.halfLength + 1 - taps;
    for (int32_t tap = 0; tap < taps; ++tap) {
      // The prototype holds one side of a symmetric filter, hence the absolute distance. With 160
      // phases, phase 13 takes entry 13 for sample 0 and entry 147 for sample 1.
      ToCoefficient(prototype[std::abs((firstSample + tap) * layout.phases - phase)], row[tap]);
    }
  }
  return state;
}

template <typename Coefficient>
SimdStatus CreateAudioResampler(AudioResamplerState** state, int32_t inRate, int32_t outRate, int32_t filterLength,
                                float cutoff, float kaiserBeta, ResamplerMode mode) {
  if (!state) return SimdStatus::kNullPointer;
  // Must precede the layout, which divides by the rates' common divisor and by `phases`.
  if (inRate < 1 || outRate < 1 || filterLength < 1) return SimdStatus::kBadSize;
  // A NaN fails these comparisons and is refused. An infinite Bessel value would make the window's
  // scale 0.
  const bool shapeIsValid = cutoff > 0 && cutoff <= 1 && kaiserBeta >= 1 && std::isfinite(BesselI0(kaiserBeta));
  const FilterLayout<Coefficient> layout(inRate, outRate, filterLength);
  if (!shapeIsValid || !layout.IsWithinLimits()) return SimdStatus::kBadArgument;

  const auto prototype = AllocateVector<double>(layout.PrototypeLength());
  auto block = AllocateVector<std::byte>(layout.BlockBytes());
  // If only one allocation succeeded, its owner frees it on return. Nothing after this can fail,
  // so the block can be handed over to the caller.
  if (!prototype || !block) return SimdStatus::kNoMemory;
  // An input sample spans `phases` entries and an output sample `inRate`; the larger is one sample
  // of the lower rate.
  DesignResamplerFilter(std::span(prototype.get(), layout.PrototypeLength()), std::max(layout.inRate, layout.phases),
                        cutoff, kaiserBeta);
  *state = BuildState(block.release(), layout, prototype.get(), mode);
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus CreateAudioResampler_16s(AudioResamplerState** state, int32_t inRate, int32_t outRate, int32_t filterLength,
                                    float cutoff, float kaiserBeta, ResamplerMode mode) {
  // ResampleAudio_16s relies on this pairing of mode and coefficient type when it reads the rows.
  const auto create = mode == ResamplerMode::kPrecise ? CreateAudioResampler<float> : CreateAudioResampler<int16_t>;
  return create(state, inRate, outRate, filterLength, cutoff, kaiserBeta, mode);
}

SimdStatus CreateAudioResampler_32f(AudioResamplerState** state, int32_t inRate, int32_t outRate, int32_t filterLength,
                                    float cutoff, float kaiserBeta, ResamplerMode mode) {
  // The coefficients are float in either mode; `mode` only sets the state's `precise` flag.
  return CreateAudioResampler<float>(state, inRate, outRate, filterLength, cutoff, kaiserBeta, mode);
}

SimdStatus FreeAudioResampler_16s(AudioResamplerState* state) { return FreeAudioResampler_32f(state); }

SimdStatus FreeAudioResampler_32f(AudioResamplerState* state) {
  if (!state) return SimdStatus::kNullPointer;
  FreeAligned(state);
  return SimdStatus::kOk;
}

}  // namespace drevo
