// Test clips, made by the `ffmpeg` command on first use and kept in the build folder for later runs.
//
//   const Path clip = MakeClip({.name = "long_gop.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .audioChannels = 2});
//
// Tests in parallel share the clips, so a test that changes one, or may leave a file beside it, works on a copy in a
// `ScratchDir`.
#pragma once

#include <string>
#include <vector>

#include "support/frame_number.h"
#include "support/scratch.h"

namespace drevo::test {

struct ClipRecipe {
  /// The extension picks the container. A name may stand for many files in one folder: "%03d.png", "live.mpd".
  std::string name = "clip.mov";
  /// Output options of `ffmpeg`, as shell words. Pictures are yuv420p unless they, or the codec, say otherwise.
  std::string options;

  int frames = 25;  ///< Also sets the length of the audio.
  int width = 160;  ///< 0 for a clip without video.
  int height = 120;
  std::string rate = "25";  ///< Or a fraction: "30000/1001".
  int firstNumber = 0;      ///< Painted into the first picture; see `ReadFrameNumber`.

  /// In each track; 0 for a clip without audio. Every channel of every track is a rising tone of its own, so that
  /// neither a swap nor a shift in time goes unseen.
  int audioChannels = 0;
  int audioTracks = 1;
  int sampleRate = 48000;
};

Path MakeClip(const ClipRecipe& recipe);

/// What `ffmpeg <arguments> <name>` writes, kept like any clip. For remuxing a clip, and for what no recipe covers.
/// The arguments alone identify the result, so their input files must be kept clips too.
Path MakeWithFfmpeg(const std::string& name, const std::string& arguments);

/// What a shell command writes as `name` in the folder it runs in, kept like any clip. For clips that other tools
/// write (GStreamer, mkvmerge, x264, encodedv, mpeg2enc): the command alone identifies the result, so its input files
/// must be kept clips too, named by their full paths.
///
///   MakeWithCommand("out.mkv", "mkvmerge -q -o out.mkv " + Quote(MakeClip({...}).string()));
///
/// The command runs in bash with "-e" and "-o pipefail". Each run of ffmpeg, gst-launch-1.0, mkvmerge, x264, encodedv,
/// mpeg2enc or mplex in it has 60 seconds, or as many as "tool_seconds=10" before it gives; a run that takes longer is
/// ended, and the whole command tried again, up to five times. A clip whose command failed or was ended is never
/// kept, in part or whole.
Path MakeWithCommand(const std::string& name, const std::string& command);

/// A picture file and a sound file for each channel, as FFmpeg's muxer of OP-Atom writes one track a file and its
/// sound only in mono, and our own clip list that joins them.
struct OpAtomSet {
  /// `ffmpeg`'s options up to its outputs, its first input holding the pictures.
  std::string inputs;
  /// Output options of the pictures.
  std::string pictures;
  /// The input stream of the sound, with `channels` channels at least.
  std::string sound = "0:a";
  int channels = 2;
  std::string list = "set.kvpx";
};
/// For `MakeWithCommand`, which is to be given `set.list`.
std::string OpAtomSetCommand(const OpAtomSet& set);
/// The names of the files that it writes beside the list, the pictures' first.
std::vector<std::string> OpAtomSetFiles(const OpAtomSet& set);

/// The start of a shell command that runs a GStreamer pipeline, given after it as gst-launch-1.0 takes it, like
/// gst-launch-1.0 does, except that the element named `muxer` takes the formats of its inputs in the order in which
/// the description links them (launch_in_order.c). A muxer such as mxfmux numbers its tracks in the order in which
/// their formats reach it, which gst-launch-1.0 leaves to the threads of the inputs, so that its clips would differ
/// from run to run. Runs under the same bound as the tools of `MakeWithCommand`.
///
///   GstreamerInOrder("m") + " filesrc location=v.dv ! ... ! mxfmux name=m ! filesink location=x.mxf "
///                           "filesrc location=s.wav ! wavparse ! queue ! m."
std::string GstreamerInOrder(const std::string& muxer);

/// What a shell command that reads nothing but the file `input` prints, as `CommandOutput` gives it. When `input` is a
/// kept clip, a small enough output is kept beside the clips, keyed by the command and by the clip's size and time, so
/// that the tests and presets that ask the same of one clip run the command once.
std::string KeptOutput(const Path& input, const std::string& command);

/// The number in each picture of a file, as `ffmpeg` decodes it; `inputOptions` are those of the file.
std::vector<int> FrameNumbersOf(const Path& file, const std::string& inputOptions = "");

}  // namespace drevo::test
