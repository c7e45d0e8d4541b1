/*
 * Makes MXF files with GStreamer's mxfmux through a shell command. ffmpeg first writes the
 * pictures, and any sound, to files of their own; a pipeline then parses them and feeds the muxer,
 * pictures first. `RouteOf` chooses the formats and parsers for each essence, `MxfmuxCommand`
 * joins the parts, and `MakeWithMxfmux` prepares a master clip and runs the command on it.
 */
#include "support/mxfmux.h"

#include <ostream>

#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

struct PictureRoute {
  std::string file;    ///< What ffmpeg writes.
  std::string encode;  ///< Its output options.
  std::string parse;   ///< What turns the file into the muxer's input.
};

/// Raw pictures have no frames of their own, so their parser is told their size, which it learns from the file.
PictureRoute RouteOf(MxfmuxEssence essence) {
  // The shell runs these ffprobe calls when the command runs; `MxfmuxCommand` puts the source in
  // place of {in}.
  const std::string sized =
      " width=$(ffprobe -v error -select_streams v -show_entries stream=width -of csv=p=0 {in})"
      " height=$(ffprobe -v error -select_streams v -show_entries stream=height -of csv=p=0 {in})"
      " framerate=25/1";
  switch (essence) {
    case MxfmuxEssence::kLongGopMpeg2:
      // The huge scene threshold keeps a change of scene from starting a group early, so groups
      // stay 12 long.
      return {"v.ts", "-pix_fmt yuv422p -c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -b:v 4M",
              "tsdemux ! mpegvideoparse"};
    case MxfmuxEssence::kDv:
      // A DV file is cut into frames by their size.
      return {"v.dv", "-pix_fmt yuv420p -c:v dvvideo",
              "video/x-dv,systemstream=true,width=720,height=576,framerate=25/1,pixel-aspect-ratio=16/15"};
    case MxfmuxEssence::kDnxhd:
      return {"v.yuv", "-pix_fmt yuv422p -f rawvideo",
              "rawvideoparse format=y42b" + sized + " ! avenc_dnxhd bitrate=90000000"};
    case MxfmuxEssence::kUyvy: return {"v.yuv", "-pix_fmt uyvy422 -f rawvideo", "rawvideoparse format=uyvy" + sized};
  }
  return {};
}

// Goes on behind the inserted text, so a replacement that contains `what` is not replaced again.
// `what` must not be empty, as it would be found without end.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

// `source` and `name` go into the shell command as they are, so the caller must quote them.
std::string MxfmuxCommand(MxfmuxEssence essence, const std::string& source, const std::string& name, bool withSound) {
  const PictureRoute route = RouteOf(essence);
  std::string command = "ffmpeg -v error -nostdin -i " + source + " -map 0:v " + route.encode + " " + route.file;
  if (withSound) command += " -map 0:a -c:a pcm_s24le s.wav";
  // Nothing in the DV route looks for the start of a frame, so each buffer read must be exactly
  // one frame of 144000 bytes.
  const std::string blocks = essence == MxfmuxEssence::kDv ? " blocksize=144000" : "";
  command += " && " + GstreamerInOrder("m") + " filesrc location=" + route.file + blocks + " ! " +
             Replaced(route.parse, "{in}", source) + " ! queue ! mxfmux name=m ! filesink location=" + name;
  // Linked after the pictures, which makes the sound the muxer's second input; its queue gives it
  // a thread of its own.
  if (withSound) command += " filesrc location=s.wav ! wavparse ! audioconvert ! audio/x-raw,format=S24LE ! queue ! m.";
  return command;
}

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the object's
// bytes.
void PrintTo(const MxfmuxRecipe& recipe, std::ostream* out) { *out << recipe.name; }

Path MakeWithMxfmux(const MxfmuxRecipe& recipe) {
  // DV is tied to the 720x576 that its route states, and DNxHD is made at 1280x720; for these the
  // recipe's own size is ignored.
  const bool fixedSize = recipe.essence == MxfmuxEssence::kDv || recipe.essence == MxfmuxEssence::kDnxhd;
  // A lossless master, so that only the essence's own encoding changes the pictures. It has at
  // least one sound channel even for a mute recipe, whose command then leaves the sound out.
  const Path master = MakeClip({.name = "master.mkv",
                                .options = "-c:v ffv1 -c:a pcm_s24le",
                                .frames = recipe.frames,
                                .width = !fixedSize                             ? recipe.width
                                         : recipe.essence == MxfmuxEssence::kDv ? 720
                                                                                : 1280,
                                .height = !fixedSize                             ? recipe.height
                                          : recipe.essence == MxfmuxEssence::kDv ? 576
                                                                                 : 720,
                                .audioChannels = std::max(recipe.soundChannels, 1)});
  return MakeWithCommand(
      recipe.name, MxfmuxCommand(recipe.essence, Quote(master.string()), Quote(recipe.name), recipe.soundChannels > 0));
}

}  // namespace drevo::test
