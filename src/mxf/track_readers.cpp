/*
 * Builds one container for each readable track or stereo view, and merges their packets by always
 * reading the track that lags most. Containers and streams are added in step, so one index serves
 * both. Inside the containers, times count from the start of the essence; the origin of the range
 * is added on a seek and taken off each packet. A seek far beyond the end arms `nextStep_`, and
 * the next packet that is delivered clears it.
 */
#include "mxf/track_readers.h"

#include "media/ffmpeg/time_base.h"
#include "mxf/essence/container_factory.h"
#include "mxf/essence/stream_record.h"

namespace drevo::mxf {
namespace {

constexpr int64_t kMostStepsBack = 31;

// For an AVFormatContext, which counts in AV_TIME_BASE: 50 edit units at 25 per second are
// 2,000,000.
int64_t MicrosecondsOf(int64_t editUnits, const CDataContainer& container) {
  return EditUnitsToTime(editUnits, container.GetEditRate()) / (kSecond / AV_TIME_BASE);
}

// Edit units count from 0, so of 250, one back from the end is number 249, the last.
void SeekFromEnd(CDataContainer& container, int64_t editUnits) {
  container.Seek(TimeToEditUnits(container.GetDurationTime(), container.GetEditRate()) - editUnits);
}

}  // namespace

HRESULT TrackReaders::Build(const CMXFParser& parser, AVFormatContextFFM& holder) {
  bool hasVideo = false;
  for (const IDataSource* source : parser.GetSources()) {
    for (const StereoView view : {StereoView::kLeftOrOnly, StereoView::kRight}) {
      if (view == StereoView::kRight && !source->GetTrack().stereoscopic) continue;
      std::unique_ptr<CDataContainer> container = CreateMXFContainer(*source, view);
      if (!container) continue;
      const bool isVideo = container->GetTrackKind() == AVMEDIA_TYPE_VIDEO;
      const HRESULT opened = container->Open();
      // A picture track must open with S_OK; even another success code fails the whole build,
      // while other tracks are just left out when they fail.
      if (isVideo && opened != S_OK) return Failed(opened) ? opened : kErrUnsupportedStream;
      if (Failed(opened)) continue;

      // Comes before the container is stored: `Trim` and `ReadTrackPacket` use the container's
      // index as that of its stream.
      if (const HRESULT result = AddStream(*container, holder); Failed(result)) return result;
      holder.Get()->duration =
          std::max(holder.Get()->duration, MicrosecondsOf(container->GetShownDuration(), *container));
      containers_.push_back(std::move(container));
      hasVideo = hasVideo || isVideo;
    }
  }
  // A file must not open as its sound alone when another demuxer could show its pictures.
  return containers_.empty() || (parser.GetFile() && !hasVideo) ? kErrUnsupportedStream : S_OK;
}

void TrackReaders::Trim(MaterialRange range, AVFormatContext& context) {
  range_ = range;
  if (range.origin == 0 && range.length == 0) return;
  std::optional<int64_t> longest;
  for (size_t i = 0; i < containers_.size(); ++i) {
    int64_t& duration = context.streams[i]->duration;
    // A stream that ends within the precharge keeps its duration and has no say in the total.
    if (duration <= range.origin) continue;
    duration -= range.origin;
    // Material that holds all the edit units holds all the pictures that they show.
    const bool endsWithTheUnits = range.length >= containers_[i]->GetDuration() - range.origin;
    // With 110 edit units, an origin of 10 and a length of 80, the duration goes from 110 to 100
    // and then to 80.
    if (range.length > 0 && !endsWithTheUnits) duration = std::min(duration, range.length);
    longest = std::max(longest.value_or(0), MicrosecondsOf(duration, *containers_[i]));
  }
  if (longest) context.duration = *longest;
  // Lands on the origin, so that reading starts at time 0 of the material.
  if (range.origin > 0) Seek(0, /*covering=*/false);
}

void TrackReaders::Seek(Time time, bool covering) {
  bool isFarBeyondEnd = true;
  std::optional<Time> pictures;
  for (const std::unique_ptr<CDataContainer>& container : containers_) {
    isFarBeyondEnd = isFarBeyondEnd && time > 2 * container->GetDurationTime();
    if (time < 0) {
      // The bound also keeps the negation from overflowing for the lowest possible time.
      SeekFromEnd(*container, -std::max(time, -kMaxEditUnits));
      continue;
    }
    // Times that were worked out from frame numbers are rounded, so an edit unit counts from a little before its start.
    const Rational rate = container->GetEditRate();
    int64_t unit = TimeToEditUnits(time, rate);
    // At 25 per second, 70 ms is nearest to unit 2, which starts at 80 ms, so unit 1 is taken. For
    // 79.5 ms, unit 2 stays.
    if (covering && EditUnitsToTime(unit, rate) - kMillisecond > time) --unit;
    container->Seek(unit + range_.origin);
    // Where the pictures begin before the time, at their key frame; not where a shorter track ends.
    if (container->GetTrackKind() == AVMEDIA_TYPE_VIDEO && unit + range_.origin < container->GetDuration())
      pictures = std::min(pictures.value_or(container->GetCurrentTime()), container->GetCurrentTime());
  }
  nextStep_ = isFarBeyondEnd ? 1 : 0;
  if (pictures) AlignWithPictures(*pictures);
}

void TrackReaders::AlignWithPictures(Time pictures) {
  for (const std::unique_ptr<CDataContainer>& container : containers_) {
    if (container->GetTrackKind() == AVMEDIA_TYPE_VIDEO || container->GetCurrentTime() <= pictures) continue;
    const Rational rate = container->GetEditRate();
    // Rounded down, so that the track never starts after the pictures: for 110 ms at 25 per
    // second, the nearest unit 3 becomes 2. The origin is not added, as both times already include
    // it.
    int64_t unit = TimeToEditUnits(pictures, rate);
    if (EditUnitsToTime(unit, rate) > pictures) --unit;
    container->Seek(unit);
  }
}

HRESULT TrackReaders::ReadTrackPacket(int track, AVPacket& packet) {
  if (containers_.empty()) return kErrNothingOpen;
  if (track >= std::ssize(containers_)) return E_INVALIDARG;
  if (track < 0) track = ChooseTrack();
  if (track < 0) return kErrEndOfFile;

  if (const HRESULT result = containers_[track]->ReadNextSample(packet); result != S_OK) return result;
  packet.stream_index = track;
  // With an origin of 10, a packet at 7 comes out at -3.
  packet.pts -= range_.origin;
  packet.dts -= range_.origin;
  if (IsBeyondMaterial(packet)) {
    // The caller gets its packet back empty and can use it for the next attempt.
    av_packet_unref(&packet);
    return kErrEndOfStream;
  }
  nextStep_ = 0;
  return S_OK;
}

bool TrackReaders::StepBack() {
  if (nextStep_ == 0 || nextStep_ > kMostStepsBack) return false;
  for (const std::unique_ptr<CDataContainer>& container : containers_) SeekFromEnd(*container, nextStep_);
  ++nextStep_;
  return true;
}

std::vector<Time> TrackReaders::Places() const {
  std::vector<Time> places;
  places.reserve(containers_.size());
  for (const std::unique_ptr<CDataContainer>& container : containers_) places.push_back(container->GetCurrentTime());
  return places;
}

int TrackReaders::ChooseTrack() const {
  int chosen = -1;
  Time lowest = INT64_MAX;
  for (int track = 0; track < std::ssize(containers_); ++track) {
    if (containers_[track]->IsAtEnd()) continue;
    // Strictly less, so of tracks at the same time the one with the lowest index goes first.
    if (const Time time = containers_[track]->GetCurrentTime(); time < lowest) {
      lowest = time;
      chosen = track;
    }
  }
  return chosen;
}

// The last B picture of the material is stored behind a picture that shows after the end.
bool TrackReaders::IsBeyondMaterial(const AVPacket& packet) const {
  // With a length of 100, a picture with pts 100 and dts 98 is still given, as is one with pts 99
  // and dts 100; only when both reach 100 is it beyond.
  return range_.length > 0 && std::min(packet.pts, packet.dts) >= range_.length;
}

}  // namespace drevo::mxf
