#include "mxf/essence/container.h"

#include "decoders/mpeg2/headers.h"

namespace drevo::mxf {
namespace {

/// The farthest that a temporal offset reaches.
constexpr int64_t kLongestOffset = 128;

}  // namespace

bool LeadsBeyondItsUnits(const IDataSource& source) {
  const int64_t units = source.GetDuration();
  for (int64_t shown = std::max<int64_t>(units - kLongestOffset, 0); shown < units; ++shown) {
    if (shown + source.GetTemporalOffset(shown) >= units) return true;
  }
  return false;
}

HRESULT CDataContainer::Open() {
  const HRESULT described = type_.describe ? type_.describe(source_, format_) : S_OK;
  if (Succeeded(described) && type_.followsIndex) shownEnd_ = MeasureShownEnd();
  return described;
}

Time CDataContainer::GetDurationTime() const {
  return EditUnitsToTime(source_.GetTrackDuration(), source_.GetTrack().editRate);
}

void CDataContainer::Seek(int64_t target) {
  position_ = ClampToTrack(target);
  placed_.reset();
  if (!type_.followsIndex) return;
  const int64_t stored = ClampToTrack(position_ + source_.GetTemporalOffset(position_));
  position_ = ClampToTrack(stored + source_.GetKeyFrameOffset(stored));
}

HRESULT CDataContainer::ReadNextSample(AVPacket& packet) {
  if (IsAtEnd()) return kErrEndOfFile;
  const int64_t position = position_++;
  HRESULT result = source_.ReadEditUnitSample(position, view_ == StereoView::kRight ? 1 : 0, packet);
  if (Succeeded(result) && type_.convert) result = type_.convert(format_.sound, packet);
  if (Failed(result) || packet.size == 0) {
    av_packet_unref(&packet);
    return Failed(result) ? result : S_FALSE;
  }

  packet.dts = position;
  packet.pts =
      type_.followsIndex ? PlaceInDisplayOrder(position, {packet.data, static_cast<size_t>(packet.size)}) : position;
  packet.duration = 1;
  packet.flags = !type_.followsIndex || source_.GetKeyFrameOffset(position) == 0 ? AV_PKT_FLAG_KEY : 0;
  return S_OK;
}

int64_t CDataContainer::MeasureShownEnd() {
  if (!LeadsBeyondItsUnits(source_)) return 0;
  int64_t end = 0;
  const AVPacketPtr packet = MakeAVPacket();
  for (Seek(GetDuration() - 1); !IsAtEnd(); av_packet_unref(packet.get())) {
    if (ReadNextSample(*packet) == S_OK) end = std::max(end, packet->pts + 1);
  }
  Seek(0);
  return end;
}

// The index leads from the display order to the stored one, so the way back is a search, as far as an offset can reach.
std::optional<int64_t> CDataContainer::DisplayPositionOf(int64_t position) const {
  for (int64_t distance = 0; distance <= kLongestOffset; ++distance) {
    for (const int64_t shown : {position - distance, position + distance}) {
      if (shown == ClampToTrack(shown) && shown + source_.GetTemporalOffset(shown) == position) return shown;
    }
  }
  return std::nullopt;
}

// A writer that left out pictures at the end may still index the display positions of those it left out, with
// temporal offsets that point beyond the entries, and none of the picture stored before them: it shows after the
// pictures left out, as far on in its group as its temporal reference counts from one that the index does place, or
// from the group's start, which shows where its first picture is stored, as groups follow each other in both orders.
int64_t CDataContainer::PlaceInDisplayOrder(int64_t position, ByteView picture) {
  const std::optional<mpeg2::PictureOrder> order = mpeg2::FindPictureOrder(picture);
  if (order && order->beginsGroup) placed_ = PlacedPicture{position, 0};
  if (const std::optional<int64_t> shown = DisplayPositionOf(position)) {
    if (order) placed_ = PlacedPicture{*shown, order->temporalReference};
    return *shown;
  }
  if (!order || !placed_) return position;
  return placed_->shown + mpeg2::PicturesBetween(placed_->temporalReference, order->temporalReference);
}

}  // namespace drevo::mxf
