#include "reader/sources/ffmpeg/frame_rate_repair.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr int kMostTries = 64;
constexpr int kMostPackets = 4096;
constexpr auto kPatience = 100ms;

bool RatesDiffer(const AVStream& stream) {
  return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !AreRatesEqual(RationalToRate(stream.r_frame_rate), RationalToRate(stream.avg_frame_rate));
}

}  // namespace

bool HasVideoRateMismatch(AVFormatContext& context) {
  return std::ranges::any_of(std::span(context.streams, context.nb_streams), [](AVStream* stream) {
    const bool hasNoAverage = stream->avg_frame_rate.num == 0 && stream->avg_frame_rate.den == 0;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && hasNoAverage)
      stream->avg_frame_rate = stream->r_frame_rate;
    return RatesDiffer(*stream);
  });
}

void AdoptPacketRate(AVStream& stream, Time packetDuration, double detectedRate) {
  constexpr double kHighestRate = 100;
  constexpr double kLargestDeviation = 0.25;
  constexpr int kNtscDenominator = 1001;

  const double duration = SnapFrameDuration(packetDuration).exact;
  if (duration <= 0) return;
  const double rate = kSecond / duration;
  const double base = RationalToRate(stream.r_frame_rate);
  const double average = RationalToRate(stream.avg_frame_rate);
  if (rate <= 1 || rate >= kHighestRate) return;
  if (std::abs(rate - detectedRate) / std::max(rate, average) >= kLargestDeviation) return;

  AVRational settled = FrameRateToRational(rate, /*invert=*/true);
  if (settled.den != 1 && settled.den != kNtscDenominator) {
    settled = std::abs(rate - base) < std::abs(rate - average) ? stream.r_frame_rate : stream.avg_frame_rate;
  }
  stream.r_frame_rate = stream.avg_frame_rate = settled;
}

bool ResolveFrameRate(DemuxerInput& input, PacketList& readAhead) {
  if (!HasVideoRateMismatch(input.Context())) return false;
  // A remote read that is given up loses its packet, so a slow one is waited for, as the last.
  const auto limitMs = static_cast<uint32_t>(input.IsRemote() ? input.OpenTimeoutMs() : kPatience.count());

  for (int tries = 0, packets = 0; tries < kMostTries && packets < kMostPackets; ++packets) {
    const Deadline patience = input.IsRemote() ? Deadline(kPatience) : Deadline::Never();
    ComPtr<MPacket> packet;
    if (Failed(input.Read(packet, limitMs))) break;
    readAhead.push_back(packet);

    if (AVStream& stream = *input.Holder().Stream(packet->StreamIndex()); RatesDiffer(stream)) {
      ++tries;
      const Time duration = TimestampTo100ns(packet->Av().duration, stream.time_base);
      AdoptPacketRate(stream, duration, input.Holder().DetectFrameRate(stream));
      if (!HasVideoRateMismatch(input.Context())) return true;
    }
    if (patience.HasPassed()) break;
  }
  input.CancelRead();
  return false;
}

}  // namespace drevo
