/*
 * Reads packets until one belongs to a stream of the context and is not left out, mends it in
 * place and hands it on. Near the end of a local transport stream each packet is swapped for the
 * one before it in its stream, and once the demuxer ends, those still waiting come out one per
 * call. What is followed from packet to packet holds only while reading goes straight on, so a
 * move must clear it.
 */
#include "reader/sources/ffmpeg/packet_fixes.h"

#include "reader/sources/ffmpeg/cut_end.h"

namespace drevo {
namespace {

const AVStream* StreamOf(const AVFormatContext& context, const AVPacket& packet) {
  const int index = packet.stream_index;
  return index >= 0 && static_cast<unsigned>(index) < context.nb_streams ? context.streams[index] : nullptr;
}

bool IsVideo(const AVStream& stream) { return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO; }

}  // namespace

int PacketFixes::Fix(AVFormatContext& context, Demuxer& demuxer, ComPtr<MPacket>& packet) {
  for (;;) {
    ComPtr<MPacket> next;
    const AVStream* stream = nullptr;
    for (;;) {
      if (demuxer.IsIdle()) dvFrames_.StepToFrame(context);
      const int result = demuxer.ReadPacket(next);
      // These were mended and restamped before they were held, so they skip the steps below.
      if (result == AVERROR_EOF && (next = TakeWholeHeldBack(context))) {
        packet = std::move(next);
        return 0;
      }
      if (result < 0) return result;
      stream = StreamOf(context, next->Av());
      if (!stream) {
        packet = std::move(next);
        return result;
      }
      AVPacket& av = next->Av();
      if (!dvFrames_.IsStray(*container_, av, IsVideo(*stream)) && !demuxer.Refuses(*next) &&
          !(local_ && IsCutShortByEnd(context, *container_, av, IsVideo(*stream)))) {
        break;
      }
    }

    AVPacket& av = next->Av();
    if (IsVideo(*stream)) {
      // Asked before the test below, since this call may set firstPicture_.
      const bool isFirst = IsFirstPicture(av);
      if (!firstPicture_ || firstPicture_->stream == av.stream_index) {
        codingOrder_.Mend(*container_, *stream->codecpar, av, isFirst);
      }
      if (aviIndex_.Mend(context, *container_, av)) next->followsLoss = true;
    }
    const bool markOfJoin = local_ && demuxer.IsIdle() && IsMarkOfWholeJoin(context, *container_, av, *stream);
    lostStretch_.Follow(*container_, *stream, av, unevenStreams_.contains(av.stream_index), markOfJoin);
    demuxer.Restamp(*next);
    HoldBackAtCutEnd(context, next);
    if (next) {
      packet = std::move(next);
      return 0;
    }
  }
}

bool PacketFixes::IsFirstPicture(const AVPacket& packet) {
  if (!firstPicture_ && !moved_) {
    firstPicture_ = FirstPicture{packet.stream_index, packet.pos};
    return true;
  }
  // Unknown places are negative and must not match: -1 would equal a stored -1.
  return firstPicture_ && packet.stream_index == firstPicture_->stream && packet.pos >= 0 &&
         packet.pos == firstPicture_->position;
}

// At the end of a transport stream FFmpeg gives out the last packet of each stream as far as the file holds it, whole
// or cut short: decoded, a picture would show parts of others.
void PacketFixes::HoldBackAtCutEnd(AVFormatContext& context, ComPtr<MPacket>& packet) {
  const AVIOContext* io = context.pb;
  if (!local_ || !io || !io->eof_reached || !container_->Is(Container::kTransportStream)) return;
  // A stream's first packet here meets a new, empty entry, so Fix gets null and reads on. With A
  // then B, A waits, then B takes its place and A goes out.
  std::swap(heldAtEnd_[packet->StreamIndex()], packet);
}

ComPtr<MPacket> PacketFixes::TakeWholeHeldBack(AVFormatContext& context) {
  while (!heldAtEnd_.empty()) {
    ComPtr<MPacket> held = std::move(heldAtEnd_.begin()->second);
    // Erased before it is judged, so a packet that is not whole is dropped and the loop ends.
    heldAtEnd_.erase(heldAtEnd_.begin());
    const AVStream* stream = held ? StreamOf(context, held->Av()) : nullptr;
    if (stream && IsWholeAtTransportEnd(context, held->Av(), *stream)) return held;
  }
  return nullptr;
}

void PacketFixes::ForgetPlace() {
  // Stays set, while firstPicture_ is kept to recognize that picture after a seek back.
  moved_ = true;
  dvFrames_.ForgetPlace();
  codingOrder_.ForgetPlace();
  aviIndex_.ForgetPlace();
  lostStretch_.Forget();
  heldAtEnd_.clear();
  oggPage_.Reset();
}

}  // namespace drevo
