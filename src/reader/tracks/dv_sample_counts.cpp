#include "reader/tracks/dv_sample_counts.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavcodec/dv_profile.h>
}

namespace drevo {
namespace {

/// The first bytes of a frame: the header block of the first sequence, of either system.
constexpr uint8_t kHeaderStart[] = {0x1F, 0x07, 0x00};
/// The audio source pack of the first channel: in the fourth audio block of the first sequence, behind its identifier.
constexpr int64_t kAudioSourcePackAt = 80 * 6 + 80 * 16 * 3 + 3;
constexpr uint8_t kAudioSourcePackId = 0x50;
/// How many frames are read between looks at the abort.
constexpr int64_t kFramesBetweenAborts = 1024;

}  // namespace

std::optional<DvSampleCounts> DvSampleCounts::Open(std::u16string_view path) {
  File file;
  std::array<uint8_t, DV_PROFILE_BYTES> header{};
  if (Failed(file.Open(path)) || file.ReadAt(0, header) != S_OK ||
      !std::equal(std::begin(kHeaderStart), std::end(kHeaderStart), header.begin())) {
    return std::nullopt;
  }
  const AVDVProfile* profile = av_dv_frame_profile(nullptr, header.data(), header.size());
  if (!profile || profile->frame_size <= kAudioSourcePackAt) return std::nullopt;
  std::array<int, 3> fewest{};
  std::copy_n(profile->audio_min_samples, fewest.size(), fewest.begin());
  return DvSampleCounts(std::move(file), profile->frame_size, fewest);
}

std::optional<int64_t> DvSampleCounts::SamplesBefore(int64_t frame, const CEvent& abort) {
  if (frame < 0) return std::nullopt;
  while (static_cast<int64_t>(before_.size()) <= frame) {
    const auto read = static_cast<int64_t>(before_.size()) - 1;
    if (read % kFramesBetweenAborts == 0 && abort.IsSet()) return std::nullopt;
    std::array<uint8_t, 5> pack{};
    if (file_.ReadAt(read * frameBytes_ + kAudioSourcePackAt, pack) != S_OK || pack[0] != kAudioSourcePackId)
      return std::nullopt;
    // The pack gives the count above the fewest that a frame of its rate holds.
    const int rate = pack[4] >> 3 & 0x07;
    if (rate >= static_cast<int>(fewestSamples_.size())) return std::nullopt;
    before_.push_back(before_.back() + fewestSamples_[rate] + (pack[1] & 0x3F));
  }
  return before_[frame];
}

}  // namespace drevo
