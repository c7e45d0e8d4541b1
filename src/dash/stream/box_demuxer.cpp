#include "dash/stream/box_demuxer.h"

#include "media/ffmpeg/time_base.h"

namespace drevo::dash {

BoxDemuxer::BoxDemuxer(SegmentWindow& window, AVRational timeBase, std::optional<uint32_t> trackId)
    : window_(window), timeBase_(timeBase), reader_(timeBase.den, trackId) {
  // What fails here fails again in the first read, which can report it.
  if (DASHMediaObject* initialization = window_.InitSegment()) {
    reader_.Enter(*initialization, 0);
    reader_.FindSample();
  }
  window_.MoveTo(window_.StartIndex());
  EnterCurrent();
  // The first sample fixes the stream's times, and a seek may come before it is read.
  reader_.FindSample();
}

int BoxDemuxer::ReadPacket(AVPacket& packet) {
  if (const int result = FinishSeek(); result < 0) return result;
  for (size_t passed = 0; passed < kMaxBarrenSegments; ++passed) {
    // A segment that could not be downloaded, or does not parse, is passed over to the next one.
    const int result = reader_.ReadFragmentPacket(packet);
    if (result != AVERROR_EOF && result != AVERROR_HTTP_SERVER_ERROR && result != AVERROR_INVALIDDATA) return result;
    av_packet_unref(&packet);
    if (const int moved = window_.MoveOn(); moved < 0) return moved;
    EnterCurrent();
  }
  return AVERROR_INVALIDDATA;
}

int BoxDemuxer::Seek(Time time, int) {
  const std::optional<uint32_t> index = window_.Plan().FindSegment(time);
  if (!index || !MoveTo(*index)) return kErrCannotSeek;
  seekTarget_ = Time100nsToTimeBase(time, timeBase_);
  return 0;
}

bool BoxDemuxer::MoveTo(uint32_t index) {
  const bool isCurrent = index == window_.CurrentIndex();
  if (!window_.MoveTo(index)) return false;
  isCurrent ? reader_.Rebind(window_.Current()) : EnterCurrent();
  return true;
}

void BoxDemuxer::EnterCurrent() {
  const Time start = window_.Plan().GetSegmentStart(window_.CurrentIndex());
  reader_.Enter(window_.Current(), Time100nsToTimeBase(start, timeBase_));
}

// The manifest's times are often nominal, so the time may really lie in an earlier segment.
int BoxDemuxer::FinishSeek() {
  while (seekTarget_) {
    const int result = reader_.SeekToTime(*seekTarget_);
    if (result < 0) return result;
    const uint32_t index = window_.CurrentIndex();
    if (result != FragmentReader::kLandedLate || index == 0 || !MoveTo(index - 1)) seekTarget_.reset();
  }
  return 0;
}

}  // namespace drevo::dash
