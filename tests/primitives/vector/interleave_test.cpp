/*
 * Checks the conversion between interleaved 16-bit or 24-bit integer samples and one float plane
 * per channel. The sample size is the test parameter, and the fixture uses it to pick a pair of
 * kernels, so the test bodies serve both widths. Expected values come from a formula written out
 * here or from a round trip back to the same bytes. Most comparisons run inside ForEachSimdLevel,
 * and the guarded buffers start at changing offsets.
 */
#include "primitives/vector/interleave.h"

#include <cmath>

#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

using std::vector;

/// The parameter is the size of a sample in bytes.
class Interleaving : public testing::TestWithParam<int> {
 protected:
  SimdStatus Interleave(const float* const* planes, int channels, int frames, uint8_t* dst) const {
    return bytes_ == 3 ? InterleaveSamples_32f24s(planes, channels, frames, dst)
                       : InterleaveSamples_32f16s(planes, channels, frames, reinterpret_cast<int16_t*>(dst));
  }
  SimdStatus Deinterleave(const uint8_t* src, float* const* planes, int channels, int frames) const {
    return bytes_ == 3 ? DeinterleaveSamples_24s32f(src, planes, channels, frames)
                       : DeinterleaveSamples_16s32f(reinterpret_cast<const int16_t*>(src), planes, channels, frames);
  }

  // Copies the bytes into the low end of a zeroed int, which relies on a little-endian machine,
  // then restores the sign by hand. With two bytes, FF FF reads as 65535, which is above 32767, so
  // 65536 is subtracted and -1 results.
  int32_t Read(const uint8_t* sample) const {
    int32_t value = 0;
    std::memcpy(&value, sample, bytes_);
    return value > max_ ? value - 2 * (max_ + 1) : value;
  }

  // Sends one value through the kernel as a single channel with a single frame. Three bytes have
  // room for either width, and Read looks at the first bytes_ of them.
  int32_t Quantized(float value) const {
    const float* plane = &value;
    uint8_t sample[3];
    Interleave(&plane, 1, 1, sample);
    return Read(sample);
  }

  // Must stay declared before max_, because members are initialised in declaration order and max_
  // is computed from it: 32767 for two bytes, 8388607 for three.
  const int bytes_ = GetParam();
  const int32_t max_ = (1 << (8 * bytes_ - 1)) - 1;
};

TEST_P(Interleaving, PutsEachSampleInItsPlace) {
  ForEachSimdLevel([&] {
    for (const int channels : {1, 2, 3, 16}) {
      for (int frames = 1; frames <= 19; ++frames) {
        const vector<uint8_t> pcm = RandomBytes(frames * channels * bytes_, frames);
        const GuardedVector<uint8_t> src(pcm, frames % 16);
        vector<GuardedVector<float>> planes;
        vector<float*> pointers;
        for (int c = 0; c < channels; ++c) pointers.push_back(planes.emplace_back(frames, (frames + c) % 16).Data());

        ASSERT_EQ(Deinterleave(src.Data(), pointers.data(), channels, frames), SimdStatus::kOk);
        for (int i = 0; i < frames * channels; ++i) {
          // The half added above and below makes the range symmetric: 8388607 becomes exactly 1
          // and -8388608 becomes exactly -1. The 16-bit line below uses the same mapping as a
          // float multiply and add, since the comparison is exact and the rounding of those steps
          // counts.
          const double exact = (Read(&pcm[i * bytes_]) + 0.5) / (max_ + 0.5);
          const float expected = bytes_ == 3 ? exact : Read(&pcm[i * bytes_]) * 3.0518044e-5f + 1.5259022e-5f;
          // Sample i belongs to channel i % channels and frame i / channels. With three channels,
          // sample 7 is frame 2 of channel 1.
          ASSERT_EQ(planes[i % channels].Values()[i / channels], expected);
        }
        const GuardedVector<uint8_t> dst(pcm.size(), frames * 5 % 16);
        ASSERT_EQ(Interleave(pointers.data(), channels, frames, dst.Data()), SimdStatus::kOk);
        ASSERT_EQ(dst.Values(), pcm);
      }
    }
  });
}

TEST_P(Interleaving, ReturnsEveryIntegerExactly) {
  const int count = 1 << 8 * bytes_;
  vector<uint8_t> all(count * bytes_);
  uint8_t* byte = all.data();
  for (int value = 0; value < count; ++value) {
    // Writes the low byte first, the order that Read expects.
    for (int i = 0; i < bytes_; ++i) *byte++ = value >> 8 * i;
  }
  vector<float> floats(count);
  float* plane = floats.data();
  // Runs once, outside the loop over the levels, so all levels turn the same floats back into
  // integers.
  ASSERT_EQ(Deinterleave(all.data(), &plane, 1, count), SimdStatus::kOk);
  ForEachSimdLevel([&] {
    vector<uint8_t> back(all.size());
    ASSERT_EQ(Interleave(&plane, 1, count, back.data()), SimdStatus::kOk);
    EXPECT_TRUE(back == all);
  });
}

TEST_P(Interleaving, ClipsAndRounds) {
  ForEachSimdLevel([&] {
    // NaN and a tiny negative number depend on the level: the generic code gives 0 for both, the
    // others give max_ and -1.
    const bool level0 = SimdCpuLevel() == SimdLevel::kGeneric;
    const float tinyNegative = bytes_ == 3 ? -1.3e-23f : -1.8e-12f;
    const std::pair<float, int32_t> cases[] = {
        {1, max_},       {2, max_},       {INFINITY, max_},         {0.5f, max_ / 2},
        {-1, -max_ - 1}, {-3, -max_ - 1}, {-INFINITY, -max_ - 1},   {-0.5f, -max_ / 2 - 1},
        {0.0f, 0},       {-0.0f, 0},      {NAN, level0 ? 0 : max_}, {tinyNegative, level0 ? 0 : -1},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(Quantized(value), expected) << value;
  });
}

TEST_P(Interleaving, ChecksItsArgumentsInOrder) {
  // Buffers without any elements: the kernels must refuse the arguments before they touch a
  // sample.
  const GuardedVector<uint8_t> pcm(0);
  const GuardedVector<float> plane(0);
  float* const thirdMissing[] = {plane.Data(), plane.Data(), nullptr};
  const struct {
    uint8_t* pcm;
    float* const* planes;
    int channels, frames, status;
  } cases[] = {{nullptr, thirdMissing, 1, 0, -8},
               {pcm.Data(), nullptr, 0, 1, -6},
               {pcm.Data(), nullptr, 1, 0, -6},
               {pcm.Data(), nullptr, 1, 1, -8},
               {pcm.Data(), thirdMissing, 3, 1, -8}};
  // The rows fix which check wins. A null interleaved pointer gives -8 even with no frames, a zero
  // count gives -6 even with null planes, and then come the plane array and its entries, of which
  // the third is null.
  for (const auto& c : cases) {
    EXPECT_EQ(Interleave(c.planes, c.channels, c.frames, c.pcm), SimdStatus{c.status}) << &c - cases;
    EXPECT_EQ(Deinterleave(c.pcm, c.planes, c.channels, c.frames), SimdStatus{c.status}) << &c - cases;
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, Interleaving, testing::Values(2, 3),
                         [](const auto& row) { return std::to_string(8 * row.param) + "Bits"; });

}  // namespace
}  // namespace drevo::test
