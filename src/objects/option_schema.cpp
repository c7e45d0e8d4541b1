#include "objects/option_schema.h"

#include "dash/dash_options.h"
#include "objects/file/playback_rules.h"
#include "objects/reader/output_options.h"
#include "props/schema.h"

namespace drevo {
namespace {

struct TypedOption {
  std::u16string_view name;
  std::u16string_view type;
};

/// Every option that docs/options.md describes, by the kind of value it takes; the choices come from their readers.
constexpr TypedOption kTypedOptions[] = {
    // Delivered frames.
    {u"scaling_quality", u"int"},
    {u"audio_channels", u"list"},
    {u"audio_gain", u"list"},
    // FFmpeg sources.
    {u"open_file.max_wait", u"ms"},
    {u"open_url.max_wait", u"ms"},
    {u"format", u"text"},
    {u"live", u"bool"},
    {u"auto_index", u"bool"},
    {u"mp3.fast_open", u"bool"},
    {u"duration.recalc_on_open", u"bool"},
    {u"audio_only.preroll_msec", u"ms"},
    {u"timeout", u"ms"},
    {u"timeout.udp", u"ms"},
    // The reader engine.
    {u"in", u"seconds"},
    {u"out", u"seconds"},
    {u"loop", u"bool"},
    {u"reverse", u"bool"},
    {u"direct", u"bool"},
    {u"forward.cache", u"frames"},
    {u"forward.min_seek", u"frames"},
    {u"reverse.step", u"frames"},
    {u"video_track", u"list"},
    {u"audio_track", u"list"},
    {u"subtitle_track", u"list"},
    {u"ts_program", u"int"},
    {u"override_fps", u"double"},
    {u"start_timecode", u"text"},
    {u"info_only", u"bool"},
    {u"stravex", u"bool"},
    {u"external_audio", u"path"},
    {u"external_audio.1", u"path"},
    {u"external_audio.2", u"path"},
    {u"external_audio_track", u"list"},
    {u"external_audio_track.1", u"list"},
    {u"external_audio_track.2", u"list"},
    {u"external_audio_offset", u"seconds"},
    {u"external_audio_offset.1", u"seconds"},
    {u"external_audio_offset.2", u"seconds"},
    {u"time_offset.audio", u"seconds"},
    {u"time_offset.audio.1", u"seconds"},
    {u"time_offset.audio.2", u"seconds"},
    {u"audio.force_sync", u"bool"},
    {u"audio_only.block_msec", u"ms"},
    {u"audio_only.block_rt", u"int"},
    {u"audio_only.exact_pos", u"bool"},
    {u"file.buffer_min", u"seconds"},
    {u"file.buffer_max", u"seconds"},
    {u"network.buffer_min", u"seconds"},
    {u"network.buffer_max", u"seconds"},
    {u"read_file.max_wait", u"ms"},
    {u"read_url.max_wait", u"ms"},
    {u"play_while_rec.update_len", u"bool"},
    {u"watch_dog.max_time_file", u"ms"},
    {u"watch_dog.max_time_net", u"ms"},
    // Captions.
    {u"force_cc_file", u"path"},
    {u"anc_file.async_open", u"bool"},
    // Decoders.
    {u"decoder.nvidia", u"bool"},
    {u"decoder.quicksync", u"int"},
    {u"decoder.gpu264", u"bool"},
    {u"decoder.dxva2", u"int"},
    {u"decoder.kvdv", u"bool"},
    {u"decoder.mjpeg_threads", u"int"},
    {u"yuv.convert_jpeg_range", u"bool"},
    {u"yuvj.sws_scale", u"bool"},
    // The reader object.
    {u"crop", u"list"},
    {u"aspect_ratio", u"text"},
    {u"aspect-ratio", u"text"},
    {u"rate", u"text"},
    {u"pixel_format", u"text"},
    {u"colorspace", u"text"},
    {u"video_format", u"text"},
    {u"width", u"int"},
    {u"height", u"int"},
    {u"frame_get_by_index.use_output_fps", u"bool"},
    {u"network.open_async", u"bool"},
    {u"network.reconnect", u"bool"},
    {u"network.open_image", u"path"},
    {u"network.show_attempts", u"bool"},
    {u"external_process", u"bool"},
    {u"external_access.prefix", u"text"},
    {u"senders.enum_only_sources", u"bool"},
    {u"object_name", u"text"},
    {u"register_object", u"bool"},
    // Playing.
    {u"file.max_forward_rate", u"double"},
    {u"file.max_reverse_rate", u"double"},
    {u"forward.direct", u"bool"},
    {u"reverse.direct", u"bool"},
    {u"frameget.disabled", u"bool"},
    {u"right_eye_video", u"path"},
    {u"rev_preroll.min", u"seconds"},
    {u"rev_preroll.max", u"seconds"},
    {u"frameget_maxtime", u"ms"},
    {u"network.audio_master", u"bool"},
    {u"network.max_video_gap", u"ms"},
    // Recordings, stills and video pages.
    {u"play_while_rec.update_msec", u"ms"},
    {u"frame_rate", u"double"},
    {u"youtube_attempts", u"int"},
    // MXF.
    {u"mxf.force_ffmpeg", u"bool"},
    {u"mxf.open_time", u"ms"},
    {u"mxf.open_file_flags", u"uint"},
    {u"mxf.fp500_offset", u"bool"},
    {u"mxf.s377_metadata", u"bool"},
};

}  // namespace

void DeclareOptions(const XMLNodePtr& root) {
  for (const auto& [name, type] : kTypedOptions) DeclareOptionType(root, name, type);
  DeclareOutputOptionChoices(root);
  DeclareOptionValues(root, kOutPointModeOption, kOutPointModeNames, {}, true);
  dash::DeclareDashOptions(root);
}

}  // namespace drevo
