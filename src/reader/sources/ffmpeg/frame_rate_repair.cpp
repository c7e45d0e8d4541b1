#include "reader/sources/ffmpeg/frame_rate_repair.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr int kMostTries = 64;
constexpr int kMostPackets = 4096;
constexpr auto kPatience = 100ms;

/// A base rate beyond this is no rate that pictures are shown at, but FFmpeg's step that divides all their stamps.
constexpr double kHighestShownRate = 61;
/// The pictures whose stamps measure a missing average rate.
constexpr int kMeasuredPictures = 48;

bool LacksAverage(const AVStream& stream) {
  return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream.avg_frame_rate.num == 0 &&
         stream.avg_frame_rate.den == 0 && RationalToRate(stream.r_frame_rate) > kHighestShownRate;
}

bool RatesDiffer(const AVStream& stream) {
  return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsStepBesideAverage(stream) &&
         !AreRatesEqual(RationalToRate(stream.r_frame_rate), RationalToRate(stream.avg_frame_rate));
}

}  // namespace

bool IsStepBesideAverage(const AVStream& stream) {
  const double average = RationalToRate(stream.avg_frame_rate);
  return RationalToRate(stream.r_frame_rate) > kHighestShownRate && average > 0 && average <= kHighestShownRate;
}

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

std::optional<AVRational> MeasureAverageRate(std::span<const int64_t> stamps, AVRational timeBase) {
  if (stamps.size() < 2) return std::nullopt;
  const auto [first, last] = std::ranges::minmax(stamps);
  if (last <= first) return std::nullopt;
  const double span = RationalToRate(timeBase) * static_cast<double>(last - first);
  return FrameRateToRational(static_cast<double>(stamps.size() - 1) / span, /*invert=*/true);
}

void MeasureMissingAverages(DemuxerInput& input, PacketList& readAhead) {
  AVFormatContext& context = input.Context();
  std::map<int, std::vector<int64_t>> stamps;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    if (LacksAverage(*context.streams[i])) stamps[static_cast<int>(i)];
  }
  if (stamps.empty()) return;
  const auto measured = [&] {
    return std::ranges::all_of(stamps, [](const auto& each) { return each.second.size() >= kMeasuredPictures; });
  };
  const auto limitMs = static_cast<uint32_t>(input.IsRemote() ? input.OpenTimeoutMs() : kPatience.count());
  const auto note = [&](const MPacket& packet) {
    const auto found = stamps.find(packet.StreamIndex());
    if (found != stamps.end() && packet.Av().pts != AV_NOPTS_VALUE) found->second.push_back(packet.Av().pts);
  };
  for (const ComPtr<MPacket>& packet : readAhead) note(*packet);
  for (int packets = 0; !measured() && packets < kMostPackets; ++packets) {
    ComPtr<MPacket> packet;
    if (Failed(input.Read(packet, limitMs))) break;
    readAhead.push_back(packet);
    note(*packet);
  }
  for (auto& [index, streamStamps] : stamps) {
    AVStream& stream = *context.streams[index];
    // Pictures of a high rate that come at even times keep it.
    const std::optional<AVRational> average = MeasureAverageRate(streamStamps, stream.time_base);
    if (!average || RationalToRate(*average) > kHighestShownRate) continue;
    // The base rate stays as FFmpeg found it, beside the average.
    stream.avg_frame_rate = *average;
    input.SetUnevenTimes(index);
  }
}

bool ResolveFrameRate(DemuxerInput& input, PacketList& readAhead) {
  MeasureMissingAverages(input, readAhead);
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
