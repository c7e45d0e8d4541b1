// Runs other programs, above all `ffmpeg` and `ffprobe`, which give the tests their expected values.
#pragma once

#include <string>

#include "support/scratch.h"

namespace drevo::test {

/// A path or any other text as one word of a shell command.
std::string Quote(const std::string& word);

struct CommandResult {
  int exitCode = 0;  ///< 128 and the signal's number when a signal ended the command.
  std::string output;
  std::string errors;
};

/// Runs a shell command, without input, to its end.
CommandResult RunCommand(const std::string& command);

/// What a shell command prints. If it fails, this throws with its error output, which fails the test.
std::string CommandOutput(const std::string& command);

/// What `ffmpeg` writes to the output "-". Throws when it fails, as do the functions below.
Bytes Ffmpeg(const std::string& arguments);

/// Bare values, one a line, without the last line's end: `Ffprobe(clip, "-show_entries format=duration")` is
/// "1.000000".
std::string Ffprobe(const Path& file, const std::string& arguments);

/// Every picture of the first video stream, none dropped or repeated, with unpadded rows. `options` are output options,
/// `inputOptions` those of the file.
Bytes DecodeVideoWithFfmpeg(const Path& file, const std::string& pixelFormat, const std::string& options = "",
                            const std::string& inputOptions = "");

/// The interleaved samples of one audio stream, as "s16le", "s32le" or "f32le".
Bytes DecodeAudioWithFfmpeg(const Path& file, const std::string& sampleFormat = "s16le", int track = 0,
                            const std::string& options = "");

}  // namespace drevo::test
