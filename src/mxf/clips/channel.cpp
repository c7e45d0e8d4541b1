/*
 * Lays ranges of several files end to end as one run of edit units. AddReel opens a file, compares
 * its format with the first reel's and stores where the range ends in the channel and how far its
 * file positions are shifted. The read methods look up the reel by that end and pass the shifted
 * position on. Track, edit rate and coding order come from the first reel, which must exist by
 * then.
 */
#include "mxf/clips/channel.h"

#include "mxf/essence/container_factory.h"

namespace drevo::mxf {
namespace {

HRESULT CheckSameFormat(const IDataSource& first, const IDataSource& next) {
  const std::unique_ptr<CDataContainer> containers[] = {CreateMXFContainer(first), CreateMXFContainer(next)};
  for (const std::unique_ptr<CDataContainer>& container : containers) {
    const HRESULT result = container ? container->Open() : E_FAIL;
    // Nothing but S_OK will do: another success code also counts as failure, and the formats are
    // then not compared.
    if (result != S_OK) return Failed(result) ? result : E_FAIL;
  }
  return containers[0]->GetFormat().CanBeFollowedBy(containers[1]->GetFormat()) ? S_OK : E_FAIL;
}

/// Negative without a valid timecode.
int64_t EditUnitOf(const std::optional<std::u16string>& timecode, Rational editRate) {
  if (!timecode) return -1;
  const Time frameDuration = EditUnitsToTime(1, editRate);
  const double rate = frameDuration > 0 ? static_cast<double>(kSecond) / frameDuration : 0;
  // At 25 edit units a second, 00:00:10:00 gives 250.
  return TimecodeToFrames(ParseTimecode(*timecode, rate), rate);
}

}  // namespace

HRESULT CMXFChannel::AddReel(const ReelSource& reel, const AbortFlag* abort) {
  auto file = std::make_unique<CMXFFile>();
  HRESULT result = file->Open(reel.path, {.limit = {.abort = abort}});
  if (result == S_OK && reel.key) result = file->SetupDecryptionKeys({&*reel.key, 1});
  if (Failed(result)) return result;
  if (result == S_FALSE || file->Tracks().empty()) return S_OK;

  const auto track = std::ranges::find(file->Tracks(), reel.trackId, &TrackRecord::trackId);
  const CMXFDataSource source(*file, track != file->Tracks().end() ? *track : file->Tracks().front());
  if (!reels_.empty()) result = CheckSameFormat(reels_.front().source, source);
  if (Failed(result)) return result;

  const int64_t count = source.GetDuration();
  // A missing start is -1 and becomes 0, and one behind the end becomes `count`. A stop that is
  // missing or outside the file means its end.
  const int64_t in = std::clamp<int64_t>(EditUnitOf(reel.startTimecode, source.GetEditRate()), 0, count);
  const int64_t stop = EditUnitOf(reel.stopTimecode, source.GetEditRate());
  const int64_t out = stop >= 0 && stop <= count ? stop : count;
  if (in > out) return E_INVALIDARG;
  // If the first reel takes 10 to 110, it has end 100 and shift 10. A second that takes 20 to 70
  // gets end 150 and shift -80, so channel position 100 is its edit unit 20. Moving the pointer
  // leaves the file object, from which `source` was made, at its address.
  reels_.push_back({std::move(file), source, GetDuration() + out - in, in - GetDuration()});
  return S_OK;
}

TimecodeRecord CMXFChannel::GetStartTimecode() const {
  const CReel& first = reels_.front();
  // The first reel's shift is its in point.
  return FindStartTimecode(first.file->Metadata(), first.shift, first.source.GetEditRate());
}

int64_t CMXFChannel::GetTrackDuration() const {
  int64_t duration = 0;
  // Sums what the sources report, whatever ranges the reels take, and stays at the limit instead
  // of overflowing.
  for (const CReel& reel : reels_) duration = av_sat_add64(duration, reel.source.GetTrackDuration());
  return duration;
}

CodingOrder CMXFChannel::GetCodingOrder() const { return reels_.front().source.GetCodingOrder(); }

HRESULT CMXFChannel::ReadEditUnitSample(int64_t position, size_t skip, AVPacket& packet) const {
  const CReel* reel = FindReel(position);
  return reel ? reel->source.ReadEditUnitSample(position + reel->shift, skip, packet) : E_FAIL;
}

int64_t CMXFChannel::GetKeyFrameOffset(int64_t position) const {
  const CReel* reel = FindReel(position);
  return reel ? reel->source.GetKeyFrameOffset(position + reel->shift) : 0;
}

int64_t CMXFChannel::GetTemporalOffset(int64_t position) const {
  const CReel* reel = FindReel(position);
  return reel ? reel->source.GetTemporalOffset(position + reel->shift) : 0;
}

const CMXFChannel::CReel* CMXFChannel::FindReel(int64_t position) const {
  // Finds the first end above the position: with ends 100 and 150, 99 is in the first reel, 100 in
  // the second and 150 in none. The ends never decrease, because AddReel refuses a start after the
  // stop. A reel of no length is never found.
  const auto found = std::ranges::upper_bound(reels_, position, {}, &CReel::end);
  return position >= 0 && found != reels_.end() ? &*found : nullptr;
}

}  // namespace drevo::mxf
