#include "mxf/essence/container.h"

namespace drevo::mxf {

HRESULT CDataContainer::Open() { return type_.describe ? type_.describe(source_, format_) : S_OK; }

Time CDataContainer::GetDurationTime() const {
  return EditUnitsToTime(source_.GetTrackDuration(), source_.GetTrack().editRate);
}

void CDataContainer::Seek(int64_t target) {
  position_ = ClampToTrack(target);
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
  packet.pts = type_.followsIndex ? DisplayPositionOf(position) : position;
  packet.duration = 1;
  packet.flags = !type_.followsIndex || source_.GetKeyFrameOffset(position) == 0 ? AV_PKT_FLAG_KEY : 0;
  return S_OK;
}

// The index leads from the display order to the stored one, so the way back is a search, as far as an offset can reach.
int64_t CDataContainer::DisplayPositionOf(int64_t position) const {
  constexpr int64_t kLongestOffset = 128;
  for (int64_t distance = 0; distance <= kLongestOffset; ++distance) {
    for (const int64_t shown : {position - distance, position + distance}) {
      if (shown == ClampToTrack(shown) && shown + source_.GetTemporalOffset(shown) == position) return shown;
    }
  }
  return position;
}

}  // namespace drevo::mxf
