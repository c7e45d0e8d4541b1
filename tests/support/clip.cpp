#include "support/clip.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <sstream>
#include <system_error>

#include "support/command.h"

namespace drevo::test {
namespace {

double DurationInSeconds(const ClipRecipe& recipe) {
  const size_t slash = recipe.rate.find('/');
  const double denominator = slash == std::string::npos ? 1 : std::stod(recipe.rate.substr(slash + 1));
  return recipe.frames * denominator / std::stod(recipe.rate);
}

std::string VideoSource(const ClipRecipe& recipe) {
  return NumberedVideoSource(recipe.width, recipe.height, recipe.rate, recipe.firstNumber) +
         ",trim=end_frame=" + std::to_string(recipe.frames);
}

std::string AudioSource(const ClipRecipe& recipe, int track) {
  std::ostringstream graph;
  graph << "aevalsrc=";
  for (int channel = 0; channel < recipe.audioChannels; ++channel) {
    const int startHertz = 220 + 110 * (track * recipe.audioChannels + channel);
    graph << (channel > 0 ? "|" : "") << "0.5*sin(2*PI*t*(" << startHertz << "+17*t))";
  }
  graph << ":s=" << recipe.sampleRate
        << ",atrim=end_sample=" << std::llround(DurationInSeconds(recipe) * recipe.sampleRate);
  return graph.str();
}

}  // namespace

Path MakeClip(const ClipRecipe& recipe) {
  std::vector<std::string> sources;
  if (recipe.width > 0) sources.push_back(VideoSource(recipe));
  for (int track = 0; recipe.audioChannels > 0 && track < recipe.audioTracks; ++track) {
    sources.push_back(AudioSource(recipe, track));
  }

  std::string arguments;
  for (const std::string& source : sources) arguments += "-f lavfi -i " + Quote(source) + " ";
  for (size_t input = 0; input < sources.size(); ++input) arguments += "-map " + std::to_string(input) + " ";
  if (recipe.width > 0) arguments += "-pix_fmt yuv420p ";
  return MakeWithFfmpeg(recipe.name, arguments + recipe.options);
}

Path MakeWithFfmpeg(const std::string& name, const std::string& arguments) {
  return MakeWithCommand(name, "ffmpeg -v error -nostdin " + arguments + " " + Quote(name));
}

Path MakeWithCommand(const std::string& name, const std::string& command) {
  const Path cache = DREVO_CLIP_CACHE;
  const std::string key = std::to_string(std::hash<std::string>()(command));
  if (std::filesystem::exists(cache / key)) return cache / key / name;

  // A run of a tool that takes longer than its bound has hung (GStreamer's pipelines now and then write all they
  // should and never end), and the whole command is made again from the start.
  constexpr int kTries = 5;
  std::string bounded;
  for (const std::string tool : {"ffmpeg", "gst-launch-1.0", "mkvmerge", "x264", "encodedv", "mpeg2enc", "mplex"}) {
    bounded += tool + "() { timeout -k 1 \"${tool_seconds:-60}\" " + tool + " \"$@\"; }; ";
  }
  // A folder gets its name only once it is complete, and a tool that fails anywhere in a pipeline fails the command.
  // The lock lets tests that want the same clip wait for the first. Neither the lock nor the output that the maker is
  // read by goes to the command, so that nothing the command leaves running holds up a test once the maker is gone.
  const std::string maker = "set -eo pipefail; cd " + Quote(cache) + "; key=" + key +
                            "; exec 9>$key.lock; flock 9; if [ -d $key ]; then exit; fi"
                            "; rm -rf $key.new; mkdir $key.new; " +
                            bounded + "(cd $key.new; " + command + ") 9>&- >&2; mv $key.new $key";
  std::filesystem::create_directories(cache);
  for (int attempt = 1;; ++attempt) {
    const CommandResult result = RunCommand("exec bash -c " + Quote(maker));
    const bool timedOut = result.exitCode == 124 || result.exitCode == 128 + SIGKILL;
    if (result.exitCode == 0) break;
    if (!timedOut || attempt == kTries) {
      throw std::runtime_error(command + "\nended with " + std::to_string(result.exitCode) + ":\n" + result.errors);
    }
  }
  return cache / key / name;
}

std::string KeptOutput(const Path& input, const std::string& command) {
  // Decoded pictures of large clips are cheaper to make again than to keep.
  constexpr size_t kLargestKept = size_t{8} << 20;
  const Path cache = DREVO_CLIP_CACHE;
  const Path relative = input.lexically_normal().lexically_relative(cache);
  // A name that stands for many files ("%03d.png") is no file of its own.
  if (relative.empty() || *relative.begin() == ".." || !std::filesystem::is_regular_file(input)) {
    return CommandOutput(command);
  }

  // A clip made again has another time, so that it cannot take the output of the one before.
  const auto time = std::filesystem::last_write_time(input).time_since_epoch().count();
  const Path kept =
      cache / "outputs" /
      std::to_string(std::hash<std::string>()(command + '\n' + std::to_string(std::filesystem::file_size(input)) +
                                              '\n' + std::to_string(time)));
  if (std::filesystem::exists(kept)) return ReadText(kept);
  std::string output = CommandOutput(command);
  if (output.size() <= kLargestKept) {
    // Written beside its place and then moved there, so that a reader finds it whole or not at all.
    std::filesystem::create_directories(kept.parent_path());
    std::string part = (kept.parent_path() / "part-XXXXXX").string();
    const int descriptor = mkstemp(part.data());
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), part);
    close(descriptor);
    WriteBytes(part, AsBytes(output));
    std::filesystem::rename(part, kept);
  }
  return output;
}

std::vector<int> FrameNumbersOf(const Path& file, const std::string& inputOptions) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  const Bytes pictures = DecodeVideoWithFfmpeg(file, "gray", "-s 64x48", inputOptions);
  std::vector<int> numbers;
  for (size_t offset = 0; offset < pictures.size(); offset += kWidth * kHeight) {
    numbers.push_back(ReadFrameNumber({&pictures[offset], kWidth, kHeight, kWidth}));
  }
  return numbers;
}

}  // namespace drevo::test
