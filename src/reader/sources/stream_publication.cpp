/*
 * Writes what FFmpeg knows of streams and programs into a tree of XML nodes. PublishProgramsInfo
 * makes a node for one program and calls PublishStreamInfo for its streams, which then become
 * children of that node; called directly, PublishStreamInfo puts a stream under whatever parent it
 * is given. The small setters share one habit: a value that is unknown is mostly left out, so a
 * reader of the tree must expect missing entries.
 */
#include "reader/sources/stream_publication.h"

#include <span>

#include "core/value/fourcc.h"
#include "core/value/value_text.h"
#include "media/ffmpeg/format_mapping.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr int kSecondsDecimals = 3;
// Bounds both terms of the display ratio; av_reduce approximates when the exact fraction needs
// larger ones.
constexpr int kLargestAspectTerm = 1 << 20;
constexpr double kHighestCodecRate = 300;

// Takes the first free number of its kind, so repeated calls append. The numbers are not stream
// indexes: video, audio, audio become video.0, audio.0 and audio.1.
XMLNodePtr AddNumberedChild(const XMLNodePtr& parent, const char* kind) {
  for (int number = 0;; ++number) {
    const std::u16string name = FormatWide("%s.%d", kind, number);
    if (!GetNode(parent, name)) return AddChildByPath(parent, name);
  }
}

// FFmpeg's lookups answer null for a profile or format they do not know, so ViewOf has to accept
// null here.
void SetName(const XMLNodePtr& node, std::u16string_view path, const char* name) {
  if (!ViewOf(name).empty()) Set(node, path, ViewOf(name));
}

// Only the denominator is tested, so 0/1 is still written.
void SetRatio(const XMLNodePtr& node, std::u16string_view path, AVRational ratio, char separator) {
  if (ratio.den != 0) Set(node, path, FormatWide("%d%c%d", ratio.num, separator, ratio.den));
}

void SetPositive(const XMLNodePtr& node, std::u16string_view path, int64_t value) {
  if (value > 0) Set(node, path, value);
}

// AV_NOPTS_VALUE is negative and drops out with the other ticks that are not positive. 135000
// ticks of 1/90000 s come to 1.5. The product is taken as a double, since in 64-bit integers it
// could overflow.
void SetSeconds(const XMLNodePtr& node, std::u16string_view path, int64_t ticks, AVRational timeBase) {
  if (ticks <= 0 || timeBase.den <= 0) return;
  Set(node, path, FormatDoubleTrimmed(static_cast<double>(ticks) * timeBase.num / timeBase.den, kSecondsDecimals));
}

/// Negative for floats, as in an audio format.
int BitsPerSample(const AVCodecParameters& codec) {
  // The codec comes first because the sample format can be wider: 24-bit PCM is decoded into
  // 32-bit samples. Codecs without a fixed size, such as AAC, give 0 and fall through to the
  // format.
  if (const int bits = av_get_bits_per_sample(codec.codec_id)) return bits;
  return SampleFormatBits(codec.format);
}

void PublishCodec(const AVCodecParameters& codec, const XMLNodePtr& node) {
  const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
  // Without a decoder in this build of FFmpeg even the tag is left out.
  if (!decoder) return;
  SetName(node, u"codec", decoder->name);
  SetName(node, u"codec_name", decoder->long_name);
  Set(node, u"codec_tag", FourccToText(codec.codec_tag));
  SetName(node, u"profile", av_get_profile_name(decoder, codec.profile));
}

// Only for audio streams: `format` holds a pixel format in a video stream, and the cast would
// misread it.
void PublishAudio(const AVCodecParameters& codec, const XMLNodePtr& node) {
  SetName(node, u"format", av_get_sample_fmt_name(static_cast<AVSampleFormat>(codec.format)));
  Set(node, u"sample_rate", codec.sample_rate);
  Set(node, u"channels", codec.ch_layout.nb_channels);
  Set(node, u"bits", BitsPerSample(codec));
}

void PublishVideo(AVStream& stream, const XMLNodePtr& node) {
  const AVCodecParameters& codec = *stream.codecpar;
  Set(node, u"width", codec.width);
  Set(node, u"height", codec.height);
  Set(node, u"has_b_frames", codec.video_delay);

  // With neither a context nor a frame, the guess takes the stream's own ratio first and the codec
  // parameters' after it.
  const AVRational pixel = av_guess_sample_aspect_ratio(nullptr, &stream, nullptr);
  if (pixel.den == 0) return;
  AVRational display;
  // 720x576 with 16:15 pixels gives 11520:8640, which reduces to 4:3. The products need 64 bits,
  // as two ints can overflow one.
  av_reduce(&display.num, &display.den, int64_t{codec.width} * pixel.num, int64_t{codec.height} * pixel.den,
            kLargestAspectTerm);
  SetRatio(node, u"pixel_ar", pixel, ':');
  SetRatio(node, u"display_ar", display, ':');
}

void PublishTiming(const AVStream& stream, double codecRate, const XMLNodePtr& node) {
  if (codecRate > 1 && codecRate <= kHighestCodecRate) Set(node, u"codec_frame_rate", FormatDoubleTrimmed(codecRate));
  SetRatio(node, u"r_frame_rate", stream.r_frame_rate, '/');
  SetRatio(node, u"avg_frame_rate", stream.avg_frame_rate, '/');
  SetRatio(node, u"time_base", stream.time_base, '/');
  // A negative start is written here in ticks, but not below in seconds, as SetSeconds takes only
  // positive ones.
  if (stream.start_time != 0 && stream.start_time != AV_NOPTS_VALUE) Set(node, u"start_pts", stream.start_time);
  SetSeconds(node, u"start_time", stream.start_time, stream.time_base);
  SetPositive(node, u"duration_ts", stream.duration);
  SetSeconds(node, u"duration", stream.duration, stream.time_base);
  SetPositive(node, u"bit_rate", stream.codecpar->bit_rate);
  SetPositive(node, u"nb_frames", stream.nb_frames);
}

}  // namespace

void PublishMetadata(const AVDictionary* metadata, const XMLNodePtr& node) {
  // Each call goes on behind the entry found last, and null ends the loop. A null dictionary ends
  // it at once, so callers need not check theirs.
  for (const AVDictionaryEntry* entry = nullptr; (entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX));) {
    Set(node, u"metadata." + ToUtf16Lossy(entry->key), ToUtf16Lossy(entry->value), {.plainName = true});
  }
}

void PublishStreamInfo(const AVFormatContextFFM& holder, int streamIndex, const XMLNodePtr& parent, int audioTrack) {
  AVStream* stream = holder.Stream(streamIndex);
  if (!stream) return;
  const AVCodecParameters& codec = *stream->codecpar;
  // Null for a type unknown to FFmpeg; such streams are numbered together under "stream".
  const char* kind = av_get_media_type_string(codec.codec_type);
  const XMLNodePtr node = AddNumberedChild(parent, kind ? kind : "stream");

  if (audioTrack >= 0) Set(node, u"m_audio_track", audioTrack);
  Set(node, u"idx", streamIndex);
  PublishCodec(codec, node);
  if (codec.codec_type == AVMEDIA_TYPE_AUDIO) PublishAudio(codec, node);
  if (codec.codec_type == AVMEDIA_TYPE_VIDEO) PublishVideo(*stream, node);
  PublishTiming(*stream, holder.GetCodecTiming(*stream).FrameRate(), node);
  PublishMetadata(stream->metadata, node);
  // Goes to the parent, not to the stream's node, and does not overwrite, so the first timecode
  // published under a parent stands.
  if (const AVDictionaryEntry* timecode = av_dict_get(stream->metadata, "timecode", nullptr, 0)) {
    Set(parent, u"start_timecode", ToUtf16Lossy(timecode->value), {.overwrite = false, .position = 0});
  }
}

void PublishProgramsInfo(const AVFormatContextFFM& holder, int programIndex, const XMLNodePtr& parent) {
  const AVFormatContext* context = holder.Get();
  // The cast turns a negative index into a huge one, so a single comparison refuses both ends.
  if (!context || static_cast<unsigned>(programIndex) >= context->nb_programs) return;
  const AVProgram& program = *context->programs[programIndex];
  const XMLNodePtr node = AddNumberedChild(parent, "ts_program");
  Set(node, u"program_num", program.program_num);
  Set(node, u"pmt_pid", program.pmt_pid);
  Set(node, u"pcr_pid", program.pcr_pid);

  int audioTracks = 0;
  int videoTracks = 0;
  for (const unsigned index : std::span(program.stream_index, program.nb_stream_indexes)) {
    const AVStream* stream = holder.Stream(static_cast<int>(index));
    if (!stream) continue;
    PublishStreamInfo(holder, stream->index, node);
    audioTracks += stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    videoTracks += stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  }
  // The counts are known only after the loop, which skips streams that the holder does not give;
  // position 0 still asks for a place at the front.
  Set(node, u"audio_tracks", audioTracks, {.position = 0});
  Set(node, u"video_tracks", videoTracks, {.position = 0});
  PublishMetadata(program.metadata, node);
}

}  // namespace drevo
