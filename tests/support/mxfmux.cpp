#include "support/mxfmux.h"

#include <ostream>

#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

constexpr int kSampleRate = 48000;

std::string Seconds(int frames) { return std::to_string(frames / 25.0); }

std::string NumberedPictures(const MxfmuxRecipe& recipe, int width, int height) {
  return "-f lavfi -i " +
         Quote(NumberedVideoSource(width, height, "25") + ",trim=end_frame=" + std::to_string(recipe.frames));
}

/// The pictures as a file, and what turns it into the muxer's input.
std::pair<Path, std::string> PictureSource(const MxfmuxRecipe& recipe) {
  switch (recipe.essence) {
    case MxfmuxEssence::kLongGopMpeg2: {
      const Path ts = MakeWithFfmpeg(
          "v.ts", NumberedPictures(recipe, recipe.width, recipe.height) +
                      " -pix_fmt yuv422p -c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -b:v 2M -an");
      return {ts, "tsdemux ! mpegvideoparse"};
    }
    case MxfmuxEssence::kDv: {
      const Path dv = MakeWithFfmpeg("v.dv", NumberedPictures(recipe, 720, 576) + " -pix_fmt yuv420p -c:v dvvideo");
      return {dv, "video/x-dv,systemstream=true,width=720,height=576,framerate=25/1,pixel-aspect-ratio=16/15"};
    }
    case MxfmuxEssence::kDnxhd: {
      const Path raw = MakeWithFfmpeg("v.yuv", NumberedPictures(recipe, 1280, 720) + " -pix_fmt yuv422p -f rawvideo");
      return {raw, "rawvideoparse format=y42b width=1280 height=720 framerate=25/1 ! avenc_dnxhd bitrate=90000000"};
    }
    case MxfmuxEssence::kUyvy: {
      const Path raw = MakeWithFfmpeg(
          "v.yuv", NumberedPictures(recipe, recipe.width, recipe.height) + " -pix_fmt uyvy422 -f rawvideo");
      return {raw, "rawvideoparse format=uyvy width=" + std::to_string(recipe.width) +
                       " height=" + std::to_string(recipe.height) + " framerate=25/1"};
    }
  }
  return {};
}

}  // namespace

Path PinkNoiseWav(int frames, int channels) {
  // Each channel its own stretch of one noise, so that a swap of channels shows.
  std::string layout = "pan=" + std::to_string(channels) + "c";
  for (int channel = 0; channel < channels; ++channel) layout += "|c" + std::to_string(channel) + "=c0";
  std::string delays = "adelay=";
  for (int channel = 0; channel < channels; ++channel) {
    delays += (channel > 0 ? "|" : "") + std::to_string(channel * 37) + "S";
  }
  return MakeWithFfmpeg("pink.wav", "-f lavfi -i " +
                                        Quote("anoisesrc=c=pink:a=0.5:seed=26:r=" + std::to_string(kSampleRate) + "," +
                                              layout + "," + delays) +
                                        " -t " + Seconds(frames) + " -c:a pcm_s24le");
}

void PrintTo(const MxfmuxRecipe& recipe, std::ostream* out) { *out << recipe.name; }

Path MakeWithMxfmux(const MxfmuxRecipe& recipe) {
  // A file position is not a time, so the raw inputs are cut in frames by their parsers, and DV by its frame size.
  const auto [pictures, parse] = PictureSource(recipe);
  const std::string blocks = recipe.essence == MxfmuxEssence::kDv ? " blocksize=144000" : "";
  std::string command = "gst-launch-1.0 -q filesrc location=" + Quote(pictures.string()) + blocks + " ! " + parse +
                        " ! queue ! mxfmux name=m ! filesink location=" + Quote(recipe.name);
  if (recipe.soundChannels > 0) {
    command += " filesrc location=" + Quote(PinkNoiseWav(recipe.frames, recipe.soundChannels).string()) +
               " ! wavparse ! audioconvert ! audio/x-raw,format=S24LE ! queue ! m.";
  }
  return MakeWithCommand(recipe.name, "timeout 120 " + command);
}

}  // namespace drevo::test
