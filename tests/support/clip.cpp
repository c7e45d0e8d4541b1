#include "support/clip.h"

#include <cmath>
#include <sstream>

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
  if (!std::filesystem::exists(cache / key)) {
    // A folder gets its name only once it is complete. The lock lets tests that want the same clip wait for the first.
    std::filesystem::create_directories(cache);
    CommandOutput("set -e; cd " + Quote(cache) + "; key=" + key +
                  "; exec 9>$key.lock; flock 9; if [ -d $key ]; then exit; fi"
                  "; rm -rf $key.new; mkdir $key.new; (cd $key.new; " +
                  command + "); mv $key.new $key");
  }
  return cache / key / name;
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
