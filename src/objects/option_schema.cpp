/*
 * Describes options to the host by writing declaration nodes into an object's tree. A constant
 * table supplies the plain ones: each row yields a node with a type and whichever of the fields
 * "min", "max", "default" and "values" the row fills in. Options with a fixed set of choices
 * follow, declared from the constants or functions of the code that owns them. Nothing here sets
 * an option's value or keeps state between calls, so the tree passed in is the sole result.
 */
#include "objects/option_schema.h"

#include "dash/dash_options.h"
#include "objects/file/playback_rules.h"
#include "objects/reader/output_options.h"
#include "props/option_fit.h"
#include "props/props.h"
#include "props/schema.h"

namespace drevo {
namespace {

/// A declaration: the kind of value an option takes, its range, and what applies while it is absent, where that is one
/// value for every object (the file object takes `stravex` as true, the engine as false).
struct TypedOption {
  // The full dotted name, given literally. No row is derived from another, so numbered variants
  // such as "external_audio.1" and alternative spellings such as "aspect-ratio" beside
  // "aspect_ratio" have rows of their own. Changing the type or range of one means changing its
  // siblings too, or they will be declared differently.
  std::u16string_view name;
  // Either one of the shared option_type constants or a plain word: "text", "path" or "list".
  // Every row gives one, as DeclareOptions passes it on without testing for an empty type.
  std::u16string_view type;
  // Bounds are kept as text, whatever the option's type, and go into the tree as written. Empty
  // means that no bound is declared, which differs from "0": "reverse.step" has a minimum of 1 and
  // no maximum, while "decoder.quicksync" runs from 0 to 3. A bound has to admit the row's own
  // fallback, so "ts_program", whose fallback is -1, declares no minimum of 0.
  std::u16string_view min, max;
  // Tells the host what applies while the option is absent; it does not put a value into the tree.
  // It can therefore differ from the value that an object publishes for itself: "file.buffer_max"
  // falls back to 1 here, but kReaderDefaults publishes 2.0, and "external_process" falls back to
  // false but is published as true. Keep the two apart when changing either. Rows such as "live"
  // leave it empty, as no fallback is declared for them.
  std::u16string_view fallback;
  // Needed where a word is valid beside the numbers. "scaling_quality" ranges from 0 to 19, yet
  // its fallback is "auto", which no numeric range can cover, so the word is listed here as well.
  std::u16string_view named;  ///< Names that a number may give way to, with '|' between them.
};

/// Every option that docs/options.md describes, by the kind of value it takes; the choices come from their readers.
/// A value that does not fit is refused where it is set (props/option_fit.h).
constexpr TypedOption kTypedOptions[] = {
    // Delivered frames.
    {.name = u"scaling_quality",
     .type = option_type::kInt,
     .min = u"0",
     .max = u"19",
     .fallback = u"auto",
     .named = u"auto"},
    {.name = u"audio_channels", .type = option_type::kIntegers, .min = u"0"},
    {.name = u"audio_gain", .type = option_type::kNumbers},
    // FFmpeg sources.
    {.name = u"open_file.max_wait", .type = option_type::kMilliseconds, .fallback = u"0"},
    {.name = u"open_url.max_wait", .type = option_type::kMilliseconds, .fallback = u"10000"},
    {.name = u"format", .type = u"text"},
    {.name = u"live", .type = option_type::kBool},
    {.name = u"auto_index", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"mp3.fast_open", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"duration.recalc_on_open", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"audio_only.preroll_msec", .type = option_type::kMilliseconds, .fallback = u"0"},
    {.name = u"timeout", .type = option_type::kMilliseconds},
    {.name = u"timeout.udp", .type = option_type::kMilliseconds},
    // The reader engine.
    {.name = u"in", .type = option_type::kSeconds, .min = u"0", .fallback = u"0"},
    {.name = u"out", .type = option_type::kSeconds, .min = u"0"},
    {.name = u"loop", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"reverse", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"direct", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"forward.cache", .type = option_type::kFrames, .min = u"0", .fallback = u"3"},
    {.name = u"forward.min_seek", .type = option_type::kFrames, .min = u"0", .fallback = u"5"},
    {.name = u"reverse.step", .type = option_type::kFrames, .min = u"1", .fallback = u"25"},
    {.name = u"video_track", .type = u"list"},
    {.name = u"audio_track", .type = u"list"},
    {.name = u"subtitle_track", .type = u"list"},
    {.name = u"ts_program", .type = option_type::kInt, .fallback = u"-1"},
    {.name = u"override_fps", .type = option_type::kDouble, .min = u"0", .max = u"1000", .fallback = u"0"},
    {.name = u"start_timecode", .type = u"text"},
    {.name = u"info_only", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"stravex", .type = option_type::kBool},
    {.name = u"external_audio", .type = u"path"},
    {.name = u"external_audio.1", .type = u"path"},
    {.name = u"external_audio.2", .type = u"path"},
    {.name = u"external_audio_track", .type = u"list", .fallback = u"0"},
    {.name = u"external_audio_track.1", .type = u"list", .fallback = u"0"},
    {.name = u"external_audio_track.2", .type = u"list", .fallback = u"0"},
    {.name = u"external_audio_offset", .type = option_type::kSeconds, .fallback = u"0"},
    {.name = u"external_audio_offset.1", .type = option_type::kSeconds, .fallback = u"0"},
    {.name = u"external_audio_offset.2", .type = option_type::kSeconds, .fallback = u"0"},
    {.name = u"time_offset.audio", .type = option_type::kSeconds, .fallback = u"0"},
    {.name = u"time_offset.audio.1", .type = option_type::kSeconds, .fallback = u"0"},
    {.name = u"time_offset.audio.2", .type = option_type::kSeconds, .fallback = u"0"},
    {.name = u"audio.force_sync", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"audio_only.block_msec", .type = option_type::kMilliseconds, .fallback = u"20"},
    {.name = u"audio_only.block_rt", .type = option_type::kInt, .min = u"0"},
    {.name = u"audio_only.exact_pos", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"file.buffer_min", .type = option_type::kSeconds, .min = u"0", .fallback = u"0"},
    {.name = u"file.buffer_max", .type = option_type::kSeconds, .min = u"0", .fallback = u"1"},
    {.name = u"network.buffer_min", .type = option_type::kSeconds, .min = u"0", .fallback = u"1"},
    {.name = u"network.buffer_max", .type = option_type::kSeconds, .min = u"0", .fallback = u"10"},
    {.name = u"read_file.max_wait", .type = option_type::kMilliseconds, .fallback = u"1000"},
    {.name = u"read_url.max_wait", .type = option_type::kMilliseconds, .fallback = u"3000"},
    {.name = u"play_while_rec.update_len", .type = option_type::kBool, .fallback = u"true"},
    {.name = u"watch_dog.max_time_file", .type = option_type::kMilliseconds},
    {.name = u"watch_dog.max_time_net", .type = option_type::kMilliseconds},
    // Captions.
    {.name = u"force_cc_file", .type = u"path"},
    {.name = u"anc_file.async_open", .type = option_type::kBool, .fallback = u"false"},
    // Decoders.
    {.name = u"decoder.nvidia", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"decoder.quicksync", .type = option_type::kInt, .min = u"0", .max = u"3", .fallback = u"0"},
    {.name = u"decoder.gpu264", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"decoder.dxva2", .type = option_type::kInt, .min = u"0", .fallback = u"0"},
    {.name = u"decoder.kvdv", .type = option_type::kBool, .fallback = u"true"},
    {.name = u"decoder.mjpeg_threads", .type = option_type::kInt, .min = u"0", .fallback = u"6"},
    {.name = u"yuv.convert_jpeg_range", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"yuvj.sws_scale", .type = option_type::kBool, .fallback = u"false"},
    // The reader object.
    {.name = u"crop", .type = option_type::kIntegers, .min = u"0"},
    {.name = u"aspect_ratio", .type = option_type::kRatio},
    {.name = u"aspect-ratio", .type = option_type::kRatio},
    {.name = u"rate", .type = option_type::kDouble, .min = u"0"},
    {.name = u"pixel_format", .type = u"text"},
    {.name = u"colorspace", .type = u"text"},
    {.name = u"video_format", .type = u"text"},
    {.name = u"width", .type = option_type::kInt, .min = u"0"},
    {.name = u"height", .type = option_type::kInt, .min = u"0"},
    {.name = u"frame_get_by_index.use_output_fps", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"network.open_async", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"network.reconnect", .type = option_type::kBool, .fallback = u"true"},
    {.name = u"network.open_image", .type = u"path"},
    {.name = u"network.show_attempts", .type = option_type::kBool, .fallback = u"true"},
    {.name = u"external_process", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"external_access.prefix", .type = u"text"},
    {.name = u"senders.enum_only_sources", .type = option_type::kBool, .fallback = u"true"},
    {.name = u"object_name", .type = u"text"},
    {.name = u"register_object", .type = option_type::kBool, .fallback = u"false"},
    // Playing.
    {.name = u"file.max_forward_rate", .type = option_type::kDouble, .min = u"0", .fallback = u"4"},
    {.name = u"file.max_reverse_rate", .type = option_type::kDouble, .min = u"0", .fallback = u"2"},
    {.name = u"forward.direct", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"reverse.direct", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"frameget.disabled", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"right_eye_video", .type = u"path"},
    {.name = u"rev_preroll.min", .type = option_type::kSeconds, .min = u"0", .fallback = u"0.1"},
    {.name = u"rev_preroll.max", .type = option_type::kSeconds, .min = u"0", .fallback = u"3"},
    {.name = u"frameget_maxtime", .type = option_type::kMilliseconds, .fallback = u"0"},
    {.name = u"network.audio_master", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"network.max_video_gap", .type = option_type::kMilliseconds, .fallback = u"80"},
    // Recordings, stills and video pages.
    {.name = u"play_while_rec.update_msec", .type = option_type::kMilliseconds, .fallback = u"1"},
    {.name = u"frame_rate", .type = option_type::kDouble, .min = u"0", .fallback = u"24"},
    {.name = u"youtube_attempts", .type = option_type::kInt, .min = u"0", .fallback = u"8"},
    // MXF.
    {.name = u"mxf.force_ffmpeg", .type = option_type::kBool, .fallback = u"false"},
    {.name = u"mxf.open_time", .type = option_type::kMilliseconds, .fallback = u"500"},
    {.name = u"mxf.open_file_flags", .type = option_type::kUnsigned, .fallback = u"0"},
    {.name = u"mxf.fp500_offset", .type = option_type::kBool, .fallback = u"true"},
    {.name = u"mxf.s377_metadata", .type = option_type::kBool, .fallback = u"false"},
};

}  // namespace

// Call it once the option values are in place and any write-back to the registry is done, as
// PublishFileDefaults does; a write-back that came later would find the declarations in the tree
// and store them as if they were values.
void DeclareOptions(const XMLNodePtr& root) {
  for (const TypedOption& option : kTypedOptions) {
    // The node is created for each row, even one with no other field: "audio_gain" ends up with
    // its type alone. The fields below hang from this node and not from the root, so they cannot
    // collide with an option's own value.
    const XMLNodePtr declaration = DeclareOptionType(root, option.name, option.type);
    // The first element spells out std::pair because the list's element type is deduced from it;
    // the braced elements after it have no type of their own and are converted to that one. The
    // field names on the left are those written into the tree, so "default" comes from the member
    // called fallback and "values" from the one called named.
    for (const auto& [field, text] : {std::pair(u"min", option.min),
                                      {u"max", option.max},
                                      {u"default", option.fallback},
                                      {u"values", option.named}}) {
      // Skipping empty text keeps "not stated" apart from a stated empty value. "scaling_quality"
      // gets all four fields, "decoder.quicksync" gets "min" 0, "max" 3 and "default" 0, and
      // "ts_program" gets just "default" -1.
      if (!text.empty()) Set(declaration, field, text);
    }
  }
  // Options with named choices are left out of the table so that their names are not kept in two
  // places, where the declared list and the accepted one could drift apart.
  DeclareOutputOptionChoices(root);
  // Passes the shared array of names, so a mode added to that array is declared here without a
  // change to this function.
  DeclareOptionValues(root, kOutPointModeOption, kOutPointModeNames, {}, true);
  // These options are kept with their own module too; the same root receives them, so a host finds
  // them beside the others.
  dash::DeclareDashOptions(root);
}

}  // namespace drevo
