#include "reader/tracks/joined_stamps.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {
namespace {

/// The walk reads this far beyond a stamp asked for, so that the blocks that a seek decodes after it are known too.
constexpr Time kBeyond = 2 * kSecond;

}  // namespace

bool JoinedStamps::Walks(const AVFormatContext& context, const AVCodecParameters& parameters) {
  const std::string_view format = context.iformat ? context.iformat->name : "";
  // PCM and LPCM come in packets whose samples are counted otherwise.
  const bool pcm = parameters.codec_id >= AV_CODEC_ID_FIRST_AUDIO && parameters.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
  return (format == "mpegts" || format == "mpeg") && parameters.codec_type == AVMEDIA_TYPE_AUDIO && !pcm &&
         parameters.sample_rate > 0;
}

std::optional<JoinedStamps> JoinedStamps::Open(std::u16string_view path, const AVFormatContext& context,
                                               const AVStream& stream, Time jitter) {
  const AVCodecParameters& parameters = *stream.codecpar;
  const AVRational base = stream.time_base;
  if (!Walks(context, parameters) || base.num <= 0 || base.den <= 0) return {};
  ComPtr<AVFormatContextFFM> input = AVFormatContextFFM::Create();
  // The search for the streams' parameters sets up the parsers that cut the packets into blocks, as in the file's
  // own demuxer, and keeps what it read for the packets that follow.
  if (OpenFormatInput(*input, path, context.iformat, Dictionary()) < 0 || !input->Get() ||
      input->FindStreamInfoWithTimeout(nullptr, 0) < 0)
    return {};
  return JoinedStamps(std::move(input), stream.id, base, parameters.sample_rate, std::max(parameters.frame_size, 0),
                      Time100nsToTimeBase(jitter, base));
}

bool JoinedStamps::WalkTo(Time stamp, const CEvent& abort) {
  const int64_t until = Time100nsToTimeBase(stamp + kBeyond, base_);
  while (!ended_ && (walked_ == INT64_MIN || walked_ < until)) {
    if (abort.IsSet()) return false;
    ended_ = !Step();
  }
  return true;
}

bool JoinedStamps::Step() {
  AVFormatContext& context = *input_->Get();
  // Streams may be found as the file is read; only the one walked is demuxed.
  const std::span streams(context.streams, context.nb_streams);
  for (AVStream* each : streams) each->discard = each->id == id_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVPacketPtr packet = MakeAVPacket();
  while (true) {
    if (!packet || input_->ReadFrame(*packet, 0) < 0) return false;
    const AVStream* from =
        packet->stream_index < static_cast<int>(context.nb_streams) ? context.streams[packet->stream_index] : nullptr;
    if (from && from->id == id_ && packet->pts != AV_NOPTS_VALUE && packet->size > 0) break;
    av_packet_unref(packet.get());
  }
  // Stamps that go back leave no order in which to find them again.
  if (walked_ != INT64_MIN && packet->pts < walked_) {
    unordered_ = true;
    return false;
  }
  Take(packet->pts, packet->duration);
  return true;
}

void JoinedStamps::Take(int64_t stamp, int64_t duration) {
  walked_ = stamp;
  // The stamps' ticks need not hold a block whole: its length is taken from its samples.
  const double perSample = static_cast<double>(base_.den) / (static_cast<double>(base_.num) * rate_);
  const double samples = duration > 0 ? std::round(static_cast<double>(duration) / perSample) : frameSize_;
  const double there = static_cast<double>(stamp);
  const double place = next_ && std::abs(there - *next_) <= static_cast<double>(reach_) ? *next_ : there;
  next_ = place + samples * perSample;
  // A shift that moves by less than half a sample is the stamps' rounding.
  const double shift = place - there;
  const double last = shifts_.empty() ? 0 : shifts_.back().second;
  if (std::abs(shift - last) > perSample / 2) shifts_.emplace_back(stamp, shift);
}

std::optional<Time> JoinedStamps::ShiftOf(Time stamp) const {
  const int64_t ticks = Time100nsToTimeBase(stamp, base_);
  if (unordered_ || walked_ == INT64_MIN || (ticks > walked_ && !ended_)) return {};
  const auto after = std::ranges::upper_bound(shifts_, ticks, {}, &std::pair<int64_t, double>::first);
  const double shift = after == shifts_.begin() ? 0 : std::prev(after)->second;
  return std::llround(shift * kSecond * base_.num / base_.den);
}

}  // namespace drevo
