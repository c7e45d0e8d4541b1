/*
 * Presents the initialization segment and the media segments as one run of bytes with a single
 * read position. Read notes in `starts_` where each media segment begins as it reaches it, and
 * Seek uses that list to turn a position back into a segment and an offset. Entry n belongs to the
 * segment n places after the window's start, so the list and the window must move together.
 */
#include "dash/stream/segment_bytes.h"

#include <algorithm>
#include <string_view>

namespace drevo::dash {
namespace {

constexpr Ticks kReadLimit = 50s;

constexpr size_t kSampleBytes = 15'000;
constexpr uint32_t kSampledSegments = 2;
constexpr size_t kSearchedBytes = 4'999;

}  // namespace

SegmentBytes::SegmentBytes(SegmentWindow& window) : window_(window) {
  // Without an initialization segment the first media segment begins at 0; otherwise its start is
  // known once the initialization segment has been read through.
  if (!window_.InitSegment()) starts_.push_back(0);
}

int SegmentBytes::Read(std::span<uint8_t> target) {
  for (;;) {
    const bool inInitSegment = IsInInitSegment();
    DASHMediaObject& segment = inInitSegment ? *window_.InitSegment() : window_.Current();
    const uint64_t at = segment.Start() + position_ - (inInitSegment ? 0 : starts_[SegmentsPassed()]);
    int result = segment.Await(at, 1, kReadLimit);
    if (result == 0) {
      const size_t count = segment.CopyAt(at, target);
      position_ += count;
      farthest_ = std::max(farthest_, position_);
      return static_cast<int>(count);
    }

    // A media segment that could not be downloaded, even when asked again, is passed over.
    if (result == AVERROR_HTTP_SERVER_ERROR && !inInitSegment) result = AVERROR_EOF;
    // The end of the initialization segment needs no move, as the window already stands at the
    // first media segment.
    if (result == AVERROR_EOF) result = inInitSegment ? 0 : window_.MoveOn();
    if (result < 0) return result;
    // After a seek back the next start is already listed and must not be added twice.
    if (starts_.size() == SegmentsPassed()) starts_.push_back(position_);
  }
}

bool SegmentBytes::Seek(uint64_t position) {
  const bool isSingle = window_.Plan().GetAddressingKind() == Addressing::kSingle;
  if (position > farthest_ && (!isSingle || starts_.empty())) return false;

  // With starts 800 and 5800, position 6000 lies in the second media segment at offset 200. A
  // segment that gave no bytes shares its start with the next one, and the later of the two is
  // chosen.
  const auto after = std::ranges::upper_bound(starts_, position);
  const bool inInitSegment = after == starts_.begin();
  const auto passed = static_cast<uint32_t>(inInitSegment ? 0 : after - starts_.begin() - 1);
  const uint64_t skip = inInitSegment ? 0 : position - starts_[passed];
  if (!window_.MoveTo(window_.StartIndex() + passed, skip)) return false;
  window_.Current().SeekDownload(window_.Current().Start() + skip);
  position_ = position;
  return true;
}

bool SegmentBytes::HasFileTypeBox() {
  std::vector<uint8_t> sample(kSampleBytes);
  size_t filled = 0;
  while (filled < sample.size()) {
    const int count = Read(std::span(sample).subspan(filled));
    // Bytes from the third media segment are not counted, so the sample stays short and the answer
    // is no.
    if (count < 0 || SegmentsPassed() >= kSampledSegments) break;
    filled += count;
  }
  Seek(0);
  const std::string_view head(reinterpret_cast<const char*>(sample.data()), kSearchedBytes);
  return filled == sample.size() && head.find("ftyp") != head.npos;
}

}  // namespace drevo::dash
