/*
 * Runs shell commands and turns what they print into strings or bytes. RunCommand starts the shell
 * and gathers output, errors and exit code; CommandOutput builds on it and throws on a nonzero
 * code. The ffmpeg and ffprobe helpers only assemble command lines. Those that name an input file
 * go through KeptOutput, which may answer from an earlier run, while Ffmpeg runs its command each
 * time.
 */
#include "support/command.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

#include "support/clip.h"

namespace drevo::test {

std::string Quote(const std::string& word) {
  // Nothing is special to the shell within single quotes except the quote itself, so each one
  // closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandResult RunCommand(const std::string& command) {
  const ScratchDir scratch;
  const Path errors = scratch.Write("errors", "");
  // Errors go to a file so that only one pipe needs draining; with two, the command could block on
  // the one not being read.
  FILE* const pipe = popen(("exec </dev/null 2>" + Quote(errors) + "; " + command).c_str(), "re");
  if (!pipe) throw std::runtime_error("cannot start " + command);

  CommandResult result;
  char block[1 << 16];
  while (const size_t size = std::fread(block, 1, sizeof block, pipe)) result.output.append(block, size);
  const int status = pclose(pipe);
  // A shell killed by signal 9 gives 137, which MakeWithCommand takes for a timeout.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.errors = ReadText(errors);
  return result;
}

std::string CommandOutput(const std::string& command) {
  CommandResult result = RunCommand(command);
  if (result.exitCode != 0) {
    throw std::runtime_error(command + "\nended with " + std::to_string(result.exitCode) + ":\n" + result.errors);
  }
  return std::move(result.output);
}

namespace {

constexpr char kFfmpeg[] = "ffmpeg -v error -nostdin -y ";

Bytes ToBytes(const std::string& output) {
  const auto bytes = AsBytes(output);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

Bytes Ffmpeg(const std::string& arguments) { return ToBytes(CommandOutput(kFfmpeg + arguments)); }

std::string Ffprobe(const Path& file, const std::string& arguments) {
  std::string values =
      KeptOutput(file, "ffprobe -v error -of default=noprint_wrappers=1:nokey=1 " + arguments + " " + Quote(file));
  // Only one line end goes, so inner ones still separate the values.
  if (values.ends_with('\n')) values.pop_back();
  return values;
}

Bytes DecodeVideoWithFfmpeg(const Path& file, const std::string& pixelFormat, const std::string& options,
                            const std::string& inputOptions) {
  return ToBytes(KeptOutput(file, kFfmpeg + inputOptions + " -i " + Quote(file) +
                                      " -map 0:v:0 -fps_mode passthrough -pix_fmt " + pixelFormat + " " + options +
                                      " -f rawvideo -"));
}

Bytes DecodeAudioWithFfmpeg(const Path& file, const std::string& sampleFormat, int track, const std::string& options) {
  return ToBytes(KeptOutput(file, kFfmpeg + std::string(" -i ") + Quote(file) + " -map 0:a:" + std::to_string(track) +
                                      " " + options + " -f " + sampleFormat + " -"));
}

}  // namespace drevo::test
