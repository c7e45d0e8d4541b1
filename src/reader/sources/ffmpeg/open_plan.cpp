#include "reader/sources/ffmpeg/open_plan.h"

#include <algorithm>
#include <optional>
#include <span>

#include "core/text/paths.h"
#include "decoders/ffmpeg/stream_repair.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/props_dictionary.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/lxf/lxf_format.h"

namespace drevo {
namespace {

constexpr int kErrNoStreams = -1;

constexpr char kTimeoutKey[] = "timeout";
constexpr std::u16string_view kOptionTimeout = u"timeout";
/// Repeats the "timeout" that a "udp" open stored. The options outlive the context, and only so can a later open tell
/// that value from one of the host's.
constexpr std::u16string_view kOptionUdpTimeout = u"timeout.udp";

/// Options of ours that FFmpeg must not see.
// clang-format off
constexpr std::u16string_view kOpenSkipList[] = {
    u"crop", u"mirror", u"rotate", u"loop", u"external_process", u"decoder.gpu264", u"decoder.kvdv", u"stravex",
    u"stravex.network", u"mpeg_timecode", u"video_format", u"interlace", u"aspect_ratio", u"width", u"height", u"rate",
    u"scale_type", u"pixel_format", u"audio_channels", u"audio_track", u"video_track", u"subtitle_track", u"ts_program",
    u"mxf.force_ffmpeg", u"mxf.fp500_offset", u"mxf.s377_metadata", u"mxf.SEQUENTIAL_SCAN", u"auto_index",
    u"audio_only.block_msec", u"forward.cache", u"forward.min_seek", u"reverse.step", u"scaling_quality",
    u"watch_dog.max_time_file", u"watch_dog.max_time_net", u"audio.force_sync", u"file.buffer_max", u"file.buffer_min",
    u"buffer.max", u"buffer.min", u"buffer.audio", u"buffer.video", u"buffer.frames", u"network.buffer_max",
    u"network.buffer_min", u"network.open_async", u"network.open_image", kOptionUdpTimeout};

constexpr std::u16string_view kRestrictingOptions[] = {
    u"tls_verify", u"ca_file", u"verifyhost", u"protocol_whitelist", u"protocol_blacklist", u"format_whitelist",
    u"codec_whitelist", u"enable_drefs"};
// clang-format on

std::u16string NameToOpen(std::u16string_view url, const XMLNodePtr& options) {
  std::u16string name(url);
  const bool isLiveRtmp = HasUrlScheme(url, u"rtmp") && Get(options, kOptionLive, FindFileExtension(url).empty());
  if (isLiveRtmp && !ContainsNoCase(url, u"live=1")) name += u" live=1";
  return name;
}

/// FFmpeg's "udp" counts microseconds, and to its "rtmp" any "timeout" means "listen as a server".
void SettleTimeoutOption(OpenPlan& plan, const XMLNodePtr& options) {
  if (HasUrlScheme(plan.name, u"udp")) {
    Set(options, kOptionTimeout, static_cast<int32_t>(plan.timeoutMs));
    Set(options, kOptionUdpTimeout, static_cast<int32_t>(plan.timeoutMs));
    plan.options.Set(kTimeoutKey, std::to_string(std::clamp<int64_t>(plan.timeoutMs * 1000, 0, INT32_MAX)));
  } else if (TryGet<std::u16string>(options, kOptionTimeout) == TryGet<std::u16string>(options, kOptionUdpTimeout)) {
    plan.options.Remove(kTimeoutKey);
  }
}

/// FFmpeg's HTTP reader can ask again from the byte where a connection broke off, which no demuxer notices. Without it
/// a closed connection costs the demuxer the packet it was reading. It gives up after two tries, a second apart, and
/// then the reader as a whole reconnects.
void SettleReconnection(OpenPlan& plan, const XMLNodePtr& options) {
  if (!IsHttpSource(plan.name) || !Get(options, u"network.reconnect", true)) return;
  plan.options.Set("reconnect", "1", AV_DICT_DONT_OVERWRITE);
  plan.options.Set("reconnect_delay_max", "2", AV_DICT_DONT_OVERWRITE);
}

/// A server may say that it takes byte ranges and then answer every request for one with the whole file, or state a
/// length that it does not have. FFmpeg's seek to a byte that the server does not give fails and leaves the input
/// where it was, or finds the end there, so that a demuxer that looks at the end for the length, or a seek, would read
/// the bytes at hand in place of those it asked for. A request for the last byte, and the way back from there, tells
/// such a source: then the size that it states, and the input stands anywhere.
std::optional<int64_t> FalselySeekableSize(AVFormatContextFFM& holder, const Deadline& deadline) {
  AVIOContext* const io = holder.Get()->pb;
  if (!io || !(io->seekable & AVIO_SEEKABLE_NORMAL)) return std::nullopt;
  const int64_t size = avio_size(io);
  const int64_t here = avio_tell(io);
  if (size <= 0 || here < 0 || here >= size) return std::nullopt;
  // The answers' headers tell: a read of the byte would wait for a server that is slow to send it.
  const int seeks = holder.CallWithTimeout(RemainingMs(deadline), [&] {
    return avio_seek(io, size - 1, SEEK_SET) >= 0 && avio_seek(io, here, SEEK_SET) >= 0 ? 1 : 0;
  });
  if (seeks == 1 || holder.IsAborted()) return std::nullopt;
  return size;
}

/// Options that have FFmpeg read the source as one that cannot seek: from its start on, without asking for a byte
/// further on, and without reconnecting, which would ask for the byte where the connection broke off.
Dictionary WithoutSeeking(Dictionary options) {
  options.Set("seekable", "0");
  options.Set("reconnect", "0");
  return options;
}

/// The tries of an open with `options` and then, where they fail, with `restrictions` alone.
int OpenInput(AVFormatContextFFM& holder, const OpenPlan& plan, const Dictionary& options,
              const Dictionary& restrictions, const Deadline& deadline) {
  int result = OpenInputWithTimeout(holder, plan.name, plan.format, options, RemainingMs(deadline));
  // An option of ours may bear the name of one of FFmpeg's, with a value that it refuses.
  if (result < 0 && result != kErrOpenTimedOut && !holder.IsAborted() && !deadline.HasPassed()) {
    result = OpenInputWithTimeout(holder, plan.name, plan.format, restrictions, RemainingMs(deadline));
  }
  if (result >= 0 && ContainerOf(*holder.Get()).Is(Container::kLxf)) {
    result = OpenInputWithTimeout(holder, plan.name, &LxfInputFormat(), restrictions, RemainingMs(deadline));
  }
  return result;
}

/// What an open that failed answers. Where a read of the local file met bytes that could not be read, as a failing
/// disk gives, the disk failed it and not the file, whatever FFmpeg's code: its demuxers take such a read for the end,
/// and a file whose index lies at its end for one without an index.
int FailedOpen(const AVFormatContextFFM& holder, int result) {
  const bool stopped = result == kErrOpenTimedOut || result == AVERROR_EXIT || result == AVERROR(ENOMEM);
  return !stopped && holder.HasMetUnreadableBytes() ? kErrDevice : result;
}

/// A length that FFmpeg made up from a size and a bit rate is no length where the bytes cannot be sought: the size
/// is what the server states, which nothing checks.
void ForgetGuessedLength(AVFormatContext& context) {
  if (!context.pb || (context.pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
  if (context.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) return;
  context.duration = AV_NOPTS_VALUE;
  for (AVStream* stream : std::span(context.streams, context.nb_streams)) stream->duration = AV_NOPTS_VALUE;
}

}  // namespace

bool IsHttpSource(std::u16string_view name) { return HasUrlScheme(name, u"http") || HasUrlScheme(name, u"https"); }

OpenPlan PlanOpen(std::u16string_view url, const XMLNodePtr& options) {
  OpenPlan plan{
      .name = NameToOpen(url, options),
      .timeoutMs = IsUrl(url) ? OpenUrlLimitMs(options) : Get(options, u"open_file.max_wait", 0),
  };
  if (const auto format = TryGet<std::u16string>(options, u"format")) {
    plan.format = av_find_input_format(ToUtf8(*format).c_str());
  }
  PropsToAVDictionary(options, plan.options, std::nullopt, kOpenSkipList, AV_DICT_DONT_OVERWRITE);
  plan.options.Set("enable_drefs", "true", AV_DICT_DONT_OVERWRITE);
  SettleTimeoutOption(plan, options);
  SettleReconnection(plan, options);
  PropsToAVDictionary(options, plan.restrictions, kRestrictingOptions);
  return plan;
}

int OpenAndProbe(AVFormatContextFFM& holder, const OpenPlan& plan) {
  // The limit is that of the whole open, whatever it tries.
  const Deadline deadline = OpenDeadline(plan.timeoutMs);
  int result = OpenInput(holder, plan, plan.options, plan.restrictions, deadline);
  if (result >= 0 && IsHttpSource(plan.name)) {
    if (const std::optional<int64_t> size = FalselySeekableSize(holder, deadline)) {
      result = OpenInput(holder, plan, WithoutSeeking(plan.options), WithoutSeeking(plan.restrictions), deadline);
      // FFmpeg may have forgotten it in the failed request.
      holder.SetInputBytes(*size);
    }
  }
  if (result < 0) return FailedOpen(holder, result);

  result = holder.FindStreamInfoWithTimeout(nullptr, RemainingMs(deadline));
  if (result < 0) return FailedOpen(holder, result);
  // FFmpeg goes on with what it has found when the limit stops one of its reads, but its input is then left wherever
  // that read was: at the end of a transport stream, which it reads for the length, the first packets would come from
  // there under the times of the start.
  if (holder.TimedOut()) return AVERROR_EXIT;
  if (holder.Get()->nb_streams == 0) return FailedOpen(holder, kErrNoStreams);
  if (IsHttpSource(plan.name)) ForgetGuessedLength(*holder.Get());
  LimitMxfSearch(*holder.Get());
  CorrectGxfTimeBases(*holder.Get());
  CorrectWavBlockRates(*holder.Get());
  return result;
}

}  // namespace drevo
