/*
 * Fills a new object's tree in layers: built-in defaults first, then the registry values laid over
 * them, and last, where wanted, the declarations of types and ranges. Two constant tables hold the
 * defaults, one per kind of object, and both go through the same publishing loop. The order of the
 * layers matters, since a later one replaces or builds on what an earlier one left in the tree.
 */
#include "objects/option_defaults.h"

#include <span>
#include <variant>

#include "objects/option_schema.h"
#include "platform/os/registry.h"
#include "props/props.h"
#include "props/registry_defaults.h"

namespace drevo {
namespace {

struct OptionDefault {
  std::u16string_view name;
  // The literal in a table row picks the alternative, so its spelling matters: 2.0 is stored as a
  // double, 2 would be an int32_t, and u"false" is text while false is a bool.
  std::variant<bool, int32_t, double, std::u16string_view> value;
};

constexpr OptionDefault kFileDefaults[] = {
    {u"mxf.force_ffmpeg", false},
    {u"mxf.open_time", 500},
    {u"mxf.fp500_offset", true},
    {u"mxf.s377_metadata", false},
    {u"mxf.open_file_flags", 0},
    {u"forward.direct", false},
    {u"forward.cache", 3},
    {u"forward.min_seek", 5},
    {u"reverse.step", 25},
    {u"reverse.direct", false},
    {u"frameget.disabled", false},
    {u"audio.force_sync", false},
    {u"anc_file.async_open", false},
    {u"network.open_async", false},
    {u"network.reconnect", true},
    {u"network.open_image", u""},
    {u"network.show_attempts", true},
    {u"decoder.quicksync", 0},
    {u"decoder.kvdv", true},
    {u"decoder.mjpeg_threads", 6},
    {u"play_while_rec.update_len", true},
    {u"duration.recalc_on_open", false},
};

// Track options are text because they can name several tracks. Publishing "0" for "audio_track"
// also differs from leaving it out: ChooseAudioTracks takes an absent option as all tracks, but
// "0" as the first one.
constexpr OptionDefault kReaderDefaults[] = {
    {u"crop", u""},
    {u"mirror", u""},
    {u"rotate", u""},
    {u"loop", u"false"},
    {u"object_name", u"SxReader"},
    {u"register_object", false},
    {u"external_process", true},
    {u"decoder.kvdv", true},
    {u"decoder.quicksync", 0},
    {u"decoder.mjpeg_threads", 6},
    {u"interlace", u""},
    {u"aspect_ratio", u""},
    {u"scale_type", u""},
    {u"audio_channels", u""},
    {u"audio_track", u"0"},
    {u"video_track", u"0"},
    {u"subtitle_track", u"-1"},
    {u"ts_program", -1},
    {u"auto_index", false},
    {u"file.buffer_max", 2.0},
    {u"file.buffer_min", 0.0},
    {u"network.buffer_max", 10.0},
    {u"network.buffer_min", 1.0},
    {u"watch_dog.max_time_file", 1000},
    {u"network.open_async", false},
    {u"network.reconnect", true},
    {u"network.open_image", u""},
    {u"network.show_attempts", true},
    {u"frame_get_by_index.use_output_fps", false},
    {u"open_url.max_wait", 10000},
    {u"open_file.max_wait", 10000},
    {u"read_url.max_wait", 3000},
    {u"read_file.max_wait", 3000},
    {u"mxf.force_ffmpeg", false},
    {u"mxf.fp500_offset", true},
    {u"mxf.s377_metadata", false},
    {u"mxf.open_file_flags", 0},
    {u"anc_file.async_open", false},
    {u"play_while_rec.update_len", true},
    {u"audio_only.preroll_msec", 0},
    {u"audio_only.block_msec", 0},
    {u"audio.force_sync", false},
    {u"audio_only.exact_pos", false},
    {u"forward.cache", 3},
    {u"forward.min_seek", 5},
    {u"duration.recalc_on_open", false},
    {u"scaling_quality", u"auto"},
    {u"watch_dog.max_time_net", 10000},
};

void Publish(const XMLNodePtr& root, std::span<const OptionDefault> defaults) {
  for (const OptionDefault& option : defaults) {
    // The generic lambda is instantiated for each alternative, so Set is called with the type that
    // the row really holds.
    std::visit([&](auto value) { Set(root, option.name, value); }, option.value);
  }
}

}  // namespace

void PublishFileDefaults(const XMLNodePtr& root) {
  // Has to precede the registry: run afterwards, it would overwrite the user's values with the
  // built-in ones.
  Publish(root, kFileDefaults);
  LoadRegistryDefaults(root, kCurrentUser, u"Software\\Kelvaro\\Vantic\\Drevo\\DrevoFFM", {.writeBack = true});
  DeclareOptions(root);  // After the write-back, which would take the declarations for values.
}

void PublishReaderDefaults(const XMLNodePtr& root, OptionDeclarations declarations) {
  Publish(root, kReaderDefaults);
  // Does not ask for a write-back, so the declarations below have no such step to wait for.
  LoadRegistryDefaults(root, kCurrentUser, u"Software\\Kelvaro\\Stravex\\SxReader");
  if (declarations == OptionDeclarations::kDeclared) DeclareOptions(root);
}

}  // namespace drevo
