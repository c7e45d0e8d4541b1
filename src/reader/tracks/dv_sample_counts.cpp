#include "reader/tracks/dv_sample_counts.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/byte_reader.h"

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

/// An AVI file: "RIFF", its size and "AVI ", then its chunks.
constexpr int64_t kAviChunksAt = 12;
constexpr int64_t kChunkHeaderBytes = 8;

}  // namespace

std::optional<DvSampleCounts> DvSampleCounts::Open(std::u16string_view path, Container container) {
  DvSampleCounts counts(File(), container);
  if (Failed(counts.file_.Open(path))) return std::nullopt;
  counts.next_ = container == Container::kAvi ? kAviChunksAt : 0;
  std::optional<Place> first = counts.FindFrame(counts.next_);
  while (first && !first->frame) first = counts.FindFrame(first->next);
  std::array<uint8_t, DV_PROFILE_BYTES> header{};
  if (!first || counts.file_.ReadAt(*first->frame, header) != S_OK ||
      !std::equal(std::begin(kHeaderStart), std::end(kHeaderStart), header.begin())) {
    return std::nullopt;
  }
  const AVDVProfile* profile = av_dv_frame_profile(nullptr, header.data(), header.size());
  if (!profile || profile->frame_size <= kAudioSourcePackAt) return std::nullopt;
  counts.frameBytes_ = profile->frame_size;
  std::copy_n(profile->audio_min_samples, counts.fewestSamples_.size(), counts.fewestSamples_.begin());
  return counts;
}

std::optional<int64_t> DvSampleCounts::SamplesBefore(int64_t frame, const CEvent& abort) {
  if (frame < 0) return std::nullopt;
  while (static_cast<int64_t>(before_.size()) <= frame) {
    if ((before_.size() - 1) % kFramesBetweenAborts == 0 && abort.IsSet()) return std::nullopt;
    const std::optional<Place> place = FindFrame(next_);
    if (!place) return std::nullopt;
    const std::optional<int> count = place->frame ? ReadCount(*place->frame) : 0;
    if (!count) return std::nullopt;
    before_.push_back(before_.back() + *count);
    next_ = place->next;
  }
  return before_[frame];
}

std::optional<DvSampleCounts::Place> DvSampleCounts::FindFrame(int64_t from) const {
  if (container_ == Container::kRaw) return Place{from, from + frameBytes_};

  // The chunks of stream 0 lie in the lists of pictures ("movi", and "rec " within it) of the first RIFF and of those
  // that extend a large file; all else is passed over.
  std::array<uint8_t, kChunkHeaderBytes + 4> header{};
  for (int64_t at = from; file_.ReadAt(at, header) == S_OK;) {
    LittleEndianReader reader(header);
    const std::string_view id(reinterpret_cast<const char*>(reader.Bytes(4).data()), 4);
    const int64_t size = reader.U32();
    const std::string_view type(reinterpret_cast<const char*>(reader.Bytes(4).data()), 4);
    if (id == "RIFF" || (id == "LIST" && (type == "movi" || type == "rec "))) {
      at += kChunkHeaderBytes + 4;
      continue;
    }
    const int64_t next = at + kChunkHeaderBytes + size + (size & 1);
    if (id.substr(0, 2) == "00") {
      return Place{size >= frameBytes_ || frameBytes_ == 0 ? std::optional(at + kChunkHeaderBytes) : std::nullopt,
                   next};
    }
    at = next;
  }
  return std::nullopt;
}

std::optional<int> DvSampleCounts::ReadCount(int64_t frame) const {
  std::array<uint8_t, 5> pack{};
  if (file_.ReadAt(frame + kAudioSourcePackAt, pack) != S_OK || pack[0] != kAudioSourcePackId) return std::nullopt;
  // The pack gives the count above the fewest that a frame of its rate holds.
  const int rate = pack[4] >> 3 & 0x07;
  if (rate >= static_cast<int>(fewestSamples_.size())) return std::nullopt;
  return fewestSamples_[rate] + (pack[1] & 0x3F);
}

}  // namespace drevo
