/*
 * Looks up what is known of a container by the name of the demuxer in the context. A constant
 * table pairs demuxer names with facts, built partly by small helpers for kinds that share a flag;
 * names outside it fall back to the facts of a picture pipe or to the default ones. Callers get
 * references to constants of static storage, so a reference stays valid after the context is
 * closed.
 */
#include "media/ffmpeg/container.h"

#include <string_view>

namespace drevo {
namespace {

struct Named {
  std::string_view name;  ///< FFmpeg's, of the demuxer.
  ContainerFacts facts;
};

constexpr ContainerFacts kOther{};

constexpr ContainerFacts Bare(Container container = Container::kOther) {
  return {.container = container, .bareStream = true};
}
// These entries leave `bareStream` unset, so a check of that flag does not cover them.
constexpr ContainerFacts BareSound() { return {.addsUpRoundedLengths = true}; }
constexpr ContainerFacts Images(Container container = Container::kOther) {
  return {.container = container, .holdsImages = true};
}
constexpr ContainerFacts Sources() { return {.namesOtherSources = true}; }

// Each name must equal the demuxer's whole name, comma-separated aliases included: "mov" alone
// would not match. Flags that an entry does not name stay false.
constexpr Named kContainers[] = {
    {"asf", {.container = Container::kAsf, .attachesCovers = true}},
    {"asf_o", {.attachesCovers = true}},
    {"avi", {.container = Container::kAvi}},
    {"dv", {.container = Container::kDv}},
    {"flac", {.container = Container::kFlac, .attachesCovers = true}},
    {"flv", {.container = Container::kFlv}},
    {"gxf", {.container = Container::kGxf, .countsFields = true, .endsInAnError = true}},
    {"hls", {.container = Container::kHls, .namesOtherSources = true}},
    {"dash", {.container = Container::kDash, .namesOtherSources = true}},
    {"concat", Sources()},
    {"lxf", {.container = Container::kLxf}},
    {"matroska,webm", {.container = Container::kMatroska, .indexesKeyPictures = true}},
    {"mov,mp4,m4a,3gp,3g2,mj2", {.container = Container::kMp4, .attachesCovers = true, .indexesKeyPictures = true}},
    {"mp3", {.container = Container::kMp3, .bareStream = true, .attachesCovers = true}},
    {"mpeg", {.container = Container::kProgramStream}},
    {"mpegts", {.container = Container::kTransportStream}},
    {"mxf", {.container = Container::kMxf}},
    {"nut", {.seeksByPagesOfOneStream = true}},
    {"ogg", {.container = Container::kOgg, .seeksByPagesOfOneStream = true}},
    {"wav", {.container = Container::kWav}},
    {"rm", {.seeksByStampsOfOneStream = true}},
    {"rtp", {.receivesPackets = true}},
    {"sdp", {.receivesPackets = true}},
    {"h264", Bare(Container::kH264)},
    {"hevc", Bare(Container::kHevc)},
    {"mpegvideo", Bare(Container::kMpegVideo)},
    {"m4v", Bare()},
    {"vc1", Bare()},
    {"ac3", BareSound()},
    {"eac3", BareSound()},
    {"dts", BareSound()},
    {"truehd", BareSound()},
    {"mlp", BareSound()},
    {"image2", Images(Container::kImages)},
    {"image2pipe", Images()},
};

}  // namespace

const ContainerFacts& ContainerOf(const AVFormatContext& context) {
  // A context that has not been opened for reading has no input format.
  if (!context.iformat || !context.iformat->name) return kOther;
  const std::string_view name = context.iformat->name;
  for (const Named& known : kContainers) {
    if (known.name == name) return known.facts;
  }
  // Each kind of picture file has a demuxer of its own that reads it as a pipe.
  static constexpr ContainerFacts kPicturePipe = Images();
  // "png_pipe" is caught here, while "image2pipe" lacks the underscore and so needs its own entry
  // in the table.
  return name.ends_with("_pipe") ? kPicturePipe : kOther;
}

const ContainerFacts& ContainerOf(const AVFormatContext* context) { return context ? ContainerOf(*context) : kOther; }

}  // namespace drevo
