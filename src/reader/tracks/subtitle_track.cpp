#include "reader/tracks/subtitle_track.h"

namespace drevo {
namespace {

/// A decoder learns it from the stream, if at all. DVDs never tell, but have only one width.
ImageSize CanvasOf(const AVCodecContext& codec) {
  constexpr int32_t kDvdWidth = 720;
  if (codec.width <= 0 && codec.codec_id == AV_CODEC_ID_DVD_SUBTITLE) return {kDvdWidth, 0};
  return {codec.width, codec.height};
}

}  // namespace

void SubtitleTrack::ApplyToFrame(IPlatformFrame& frame, Time start, Time stop, bool skipped) {
  for (ComPtr<MPacket> packet; !schedule_.Reaches(stop) && (packet = TakePacket());) Decode(packet, frame);
  schedule_.ApplyToFrame(frame, start, stop, skipped);
}

ComPtr<MPacket> SubtitleTrack::TakePacket() const {
  // Asking an empty queue at the end of a file would have the splitter try to read on.
  ComPtr<MPacket> packet;
  if (splitter->WaitForPacket(stream, 0ms, nullptr) == S_OK) splitter->GetPacket(stream, 0ms, nullptr, packet);
  return packet;
}

void SubtitleTrack::Decode(const ComPtr<MPacket>& packet, IPlatformFrame& frame) {
  if (!packet->Format().codecName.empty()) holder->ChooseDecoderForFormat(packet->Format());
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  ComPtr<MFrameFFM> decoded;
  if (decoder->Decode(packet, decoded) != S_OK || !decoded->Subtitle()) return;

  const AVSubtitle& subtitle = *decoded->Subtitle();
  const Time base = subtitle.pts != AV_NOPTS_VALUE ? TimestampTo100ns(subtitle.pts) : packet->PresentationTime();
  FormatDescriptor format;
  frame.GetFormat(&format, nullptr);
  schedule_.Add(subtitle, base == kNoTime ? 0 : base, CanvasOf(*decoder->GetCodecContext()), format.video);
}

}  // namespace drevo
