#include "support/clip.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <sstream>
#include <system_error>
#include <utility>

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

namespace {

/// A program or library of the tests' own, built from `source` by `cc` once per checkout beside the clips, under a
/// name that its source sets, so that the clips made with it are made again when it changes. `options` are those of
/// the compiler before the source, `libraries` those after it.
Path BuiltBesideTheClips(const Path& source, const std::string& stem, const std::string& extension,
                         const std::string& options, const std::string& libraries) {
  const Path cache = DREVO_CLIP_CACHE;
  const Path built = cache / (stem + std::to_string(std::hash<std::string>()(ReadText(source))) + extension);
  if (!std::filesystem::exists(built)) {
    std::filesystem::create_directories(cache);
    const std::string name = Quote(built.filename().string());
    CommandOutput("cd " + Quote(cache) + " && exec 9>" + name + ".lock && flock 9 && { [ -e " + name + " ] || { cc " +
                  options + " -o " + name + ".new " + Quote(source) + " " + libraries + " && mv " + name + ".new " +
                  name + "; }; }");
  }
  return built;
}

/// The library that makes every tool of a clip's command count the same processors on any machine
/// (fixed_processors.c).
Path FixedProcessors() {
  static const Path library =
      BuiltBesideTheClips(DREVO_FIXED_PROCESSORS, "fixed_processors_", ".so", "-shared -fPIC -O2", "-ldl");
  return library;
}

/// The tools that clips are written with, and the arguments that each is given first: mkvmerge, whose own random
/// numbers nothing else reaches, is told to write the same bytes on every run.
constexpr std::pair<const char*, const char*> kTools[] = {
    {"ffmpeg", ""}, {"gst-launch-1.0", ""}, {"mkvmerge", " --engage no_variable_data"},
    {"x264", ""},   {"encodedv", ""},       {"mpeg2enc", ""},
    {"mplex", ""},
};

/// What every clip's command runs within, in the clip's folder. Every program in it counts the same processors and
/// sees the same time of day and random numbers. A run of a tool that takes longer than its bound has hung
/// (GStreamer's pipelines now and then write all they should and never end), and the whole command is made again from
/// the start.
std::string Prelude() {
  std::string prelude = "set -eo pipefail; export LD_PRELOAD=" + Quote(FixedProcessors()) + "; ";
  for (const auto& [tool, arguments] : kTools) {
    prelude += std::string(tool) + "() { timeout -k 1 \"${tool_seconds:-60}\" " + tool + arguments + " \"$@\"; }; ";
  }
  return prelude;
}

/// The builds of the tools that write the clips, which set their bytes as much as the commands do. A package upgrade
/// replaces the program, and so its time.
const std::string& ToolBuilds() {
  static const std::string builds = [] {
    std::string times;
    for (const auto& [tool, arguments] : kTools) {
      std::error_code error;
      const Path program = Path("/usr/bin") / tool;
      times += std::string(tool) + '=' +
               std::to_string(std::filesystem::last_write_time(program, error).time_since_epoch().count()) + ' ';
    }
    return times;
  }();
  return builds;
}

}  // namespace

Path MakeWithCommand(const std::string& name, const std::string& command) {
  const Path cache = DREVO_CLIP_CACHE;
  // The key holds all that sets the bytes: the command, what it runs within, and the tools' builds.
  const size_t hash = std::hash<std::string>()(Prelude() + command + '\n' + ToolBuilds());
  const std::string key = std::to_string(hash);
  if (std::filesystem::exists(cache / key)) return cache / key / name;

  // Kept beside the clips, so that they can be made again elsewhere to show whether they come out the same
  // (scripts/remake-clips).
  const std::string script = Prelude() + command;
  // A folder gets its name only once it is complete, and a tool that fails anywhere in a pipeline fails the command.
  // The lock lets tests that want the same clip wait for the first. Neither the lock nor the output that the maker is
  // read by goes to the command, so that nothing the command leaves running holds up a test once the maker is gone.
  const std::string maker = "set -eo pipefail; cd " + Quote(cache) + "; key=" + key +
                            "; exec 9>$key.lock; flock 9; if [ -d $key ]; then exit; fi"
                            "; rm -rf $key.new; mkdir $key.new; printf %s " +
                            Quote(script) +
                            " > recipes/$key.sh; (cd $key.new; bash ../recipes/$key.sh) 9>&- >&2; mv $key.new $key";
  std::filesystem::create_directories(cache / "recipes");
  constexpr int kTries = 5;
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

std::vector<std::string> OpAtomSetFiles(const OpAtomSet& set) {
  std::vector<std::string> files = {"V01.mxf"};
  for (int channel = 1; channel <= set.channels; ++channel) files.push_back("A0" + std::to_string(channel) + ".mxf");
  return files;
}

std::string OpAtomSetCommand(const OpAtomSet& set) {
  const std::vector<std::string> files = OpAtomSetFiles(set);
  std::string command = "ffmpeg " + set.inputs + " -map 0:v " + set.pictures + " -f mxf_opatom " + files[0];
  std::string list = "<KVMain xmlns=\"urn:kelvaro:clip-list:1\"><ClipContent><EssenceList>";
  for (size_t file = 0; file < files.size(); ++file) {
    if (file > 0) {
      command += "; ffmpeg " + set.inputs + " -map " + set.sound + " -af 'pan=mono|c0=c" + std::to_string(file - 1) +
                 "' -c:a pcm_s24le -f mxf_opatom " + files[file];
    }
    const std::string kind = file == 0 ? "Video" : "Audio";
    list += "<" + kind + "><TrackList><Track><Path>" + files[file] + "</Path></Track></TrackList></" + kind + ">";
  }
  return command + "; printf %s " + Quote(list + "</EssenceList></ClipContent></KVMain>") + " > " + set.list;
}

std::string GstreamerInOrder(const std::string& muxer) {
  static const Path program = BuiltBesideTheClips(DREVO_LAUNCH_IN_ORDER, "launch_in_order_", "", "-O2",
                                                  "$(pkg-config --cflags --libs gstreamer-1.0)");
  return "timeout -k 1 \"${tool_seconds:-60}\" " + Quote(program.string()) + " " + muxer;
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
