#include "reader/sources/ffmpeg/frame_rate_repair.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "media/ffmpeg/container.h"
#include "media/format/frame_duration.h"
#include "platform/os/file.h"
#include "platform/sync/clock.h"
#include "reader/sources/ffmpeg/bare_stream_scan.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/pes_stamps.h"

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

/// Read at each end of a file for the stamps that tell whether a look at all of them is needed: a few seconds of HD.
constexpr int64_t kEndBytes = 4 << 20;
/// Stamps are rounded to their ticks, or by a muxer that took them from milliseconds to those; two pictures whose
/// stamps lie this much off a whole number of frames apart still keep to the frames.
constexpr Time kStampSlack = kMillisecond;
constexpr int64_t kMpegClockRound = int64_t{1} << 33;

/// The stamps in the order of the file, counted on where the clock goes round, sorted.
std::vector<int64_t> Unwrapped(std::span<const int64_t> stamps) {
  std::vector<int64_t> result;
  result.reserve(stamps.size());
  int64_t lift = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i > 0 && stamps[i - 1] - stamps[i] > kMpegClockRound / 2) lift += kMpegClockRound;
    if (i > 0 && stamps[i] - stamps[i - 1] > kMpegClockRound / 2) lift -= kMpegClockRound;
    result.push_back(stamps[i] + lift);
  }
  std::ranges::sort(result);
  return result;
}

/// Whether each step between sorted stamps is a whole number of frames of `frame` ticks, at least one, give or take
/// `slack` ticks.
bool KeepsToFrames(std::span<const int64_t> sorted, double frame, double slack) {
  for (size_t i = 1; i < sorted.size(); ++i) {
    const auto step = static_cast<double>(sorted[i] - sorted[i - 1]);
    if (step <= slack) continue;
    const double frames = std::round(step / frame);
    if (frames < 1 || std::abs(step - frames * frame) > slack) return false;
  }
  return true;
}

/// The stamps of the lead video's packets in bytes `from` to `to` of `file`; nothing where the read was cut short.
std::optional<std::vector<int64_t>> ReadStamps(const File& file, PesCarrier carrier, uint32_t stream, int64_t from,
                                               int64_t to, const AbortFlag& abort, const Deadline& giveUp) {
  PesStampReader reader(carrier, stream);
  const auto feed = [&](ByteSpan bytes, int64_t offset, bool atEnd) { return reader.Feed(bytes, offset, atEnd); };
  if (!ReadInPieces(file, from, to, abort, giveUp, feed)) return std::nullopt;
  return reader.Stamps();
}

}  // namespace

bool SettleStampGrid(DemuxerInput& input, std::u16string_view path, const AbortFlag& abort, int64_t openLimitMs) {
  AVFormatContext& context = input.Context();
  const bool transport = ContainerOf(context).Is(Container::kTransportStream);
  if (!(transport || ContainerOf(context).Is(Container::kProgramStream)) || input.Lead().type != MediaType::kVideo ||
      !context.pb || !context.pb->seekable) {
    return false;
  }
  AVStream& stream = *context.streams[input.Lead().index];
  // FFmpeg names a program stream's packets by their start code, that of video from 0x1e0 on.
  constexpr int kFirstVideo = 0x1e0;
  constexpr int kLastVideo = 0x1ef;
  if (!transport && (stream.id < kFirstVideo || stream.id > kLastVideo)) return false;
  const auto id = static_cast<uint32_t>(transport ? stream.id : stream.id & 0xff);
  const PesCarrier carrier = transport ? PesCarrier::kTransport : PesCarrier::kProgram;
  const double rate = input.Holder().DetectFrameRate(stream);
  const double ticksPerSecond = RationalToRate(av_inv_q(stream.time_base));
  if (rate <= 0 || ticksPerSecond <= 0) return false;
  const double slack = ticksPerSecond * kStampSlack / kSecond;

  File file;
  if (Failed(file.Open(path, File::Mode::kReadSequential))) return false;
  const int64_t size = file.Size().value_or(0);
  const Deadline giveUp = openLimitMs > 0 ? Deadline(std::chrono::milliseconds(openLimitMs / 2)) : Deadline::Never();
  // Pictures that keep to the frames of the rate at both ends keep to them in between, unless the rate changes there
  // and back; only where they do not is every stamp looked at.
  if (size > 2 * kEndBytes) {
    std::optional<std::vector<int64_t>> head = ReadStamps(file, carrier, id, 0, kEndBytes, abort, giveUp);
    const std::optional<std::vector<int64_t>> tail =
        head ? ReadStamps(file, carrier, id, size - kEndBytes, size, abort, giveUp) : std::nullopt;
    if (!tail) return false;
    head->insert(head->end(), tail->begin(), tail->end());
    if (KeepsToFrames(Unwrapped(*head), ticksPerSecond / rate, slack)) return false;
  }
  const std::optional<std::vector<int64_t>> stamps = ReadStamps(file, carrier, id, 0, size, abort, giveUp);
  if (!stamps) return false;
  const std::vector<int64_t> sorted = Unwrapped(*stamps);
  if (KeepsToFrames(sorted, ticksPerSecond / rate, slack)) return false;

  // The shortest steps between two pictures, where all the others are whole numbers of them, are a frame of the rate
  // that a time line of them all keeps to; their mean evens out a muxer's rounding, and one within the rounding of a
  // rate that video is shown at is that rate, as the reader's frames are.
  std::vector<int64_t> steps;
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (const int64_t step = sorted[i] - sorted[i - 1]; step > slack) steps.push_back(step);
  }
  if (steps.empty()) return false;
  const int64_t shortest = std::ranges::min(steps);
  double sum = 0;
  int count = 0;
  for (const int64_t step : steps) {
    if (static_cast<double>(step) > static_cast<double>(shortest) + 2 * slack) continue;
    sum += static_cast<double>(step);
    ++count;
  }
  const AVRational faster = FrameRateToRational(SnapFrameRate(ticksPerSecond * count / sum), /*invert=*/true);
  const double fasterRate = RationalToRate(faster);
  if (fasterRate <= rate || fasterRate > kHighestShownRate ||
      !KeepsToFrames(sorted, ticksPerSecond / fasterRate, slack)) {
    return false;
  }
  stream.r_frame_rate = stream.avg_frame_rate = faster;
  // A rate that the coding states, as the first choice, is not believed beside the pictures.
  if (!AreRatesEqual(input.Holder().DetectFrameRate(stream), fasterRate)) {
    input.Holder().SetCodecTiming(stream, {av_inv_q(faster), 1});
  }
  input.SetUnevenTimes(input.Lead().index);
  return true;
}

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
