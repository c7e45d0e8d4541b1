// drevo-host: a small host of the module, to try it with and to copy from.

#include <csignal>
#include <cstdio>
#include <span>
#include <vector>

#include "commands.h"
#include "drevo/props.h"

namespace host {
namespace {

constexpr char kUsage[] =
    R"(Usage: drevo-host info SOURCE                    print the options and all that is known of the source
       drevo-host grab SOURCE POSITION OUT.png   save the frame that shows at POSITION, in seconds
       drevo-host play SOURCE [--rate R]         have the frames pushed, as fast as they come; R < 0 is backwards

SOURCE is a path or a URL. -o name=value sets an option, as often as needed; see docs/options.md.
)";

constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 128 + SIGINT;

struct Arguments {
  std::vector<std::string> words;
  /// Unless told otherwise, play ends with the source; the module's own default is to hold the last picture.
  std::vector<std::pair<std::string, std::string>> options = {{"out_point.mode", "eof"}};
  double rate = 1;
  bool help = false;
};

// These throw std::invalid_argument.

double ParseNumber(const std::string& text) {
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (text.empty() || *end) throw std::invalid_argument("\"" + text + "\" is not a number");
  return number;
}

Arguments Parse(std::span<char* const> given) {
  Arguments arguments;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string word = given[i];
    const std::string value = i + 1 < given.size() ? given[i + 1] : "";
    if (word == "--help" || word == "-h") {
      arguments.help = true;
    } else if (word == "--rate") {
      arguments.rate = ParseNumber(value);
      // The module takes 0 as 1; a host that means to stand still does not play.
      if (arguments.rate == 0) throw std::invalid_argument("--rate 0 would not move; give a rate above or below 0");
      ++i;
    } else if (word == "-o") {
      const size_t equals = value.find('=');
      if (equals == 0 || equals == value.npos) throw std::invalid_argument("-o takes name=value");
      arguments.options.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      ++i;
    } else {
      arguments.words.push_back(word);
    }
  }
  return arguments;
}

void Run(const Arguments& arguments) {
  const drevo::ComPtr<drevo::IDrevo> file = CreateFileObject();
  for (const auto& [name, value] : arguments.options) {
    Check(file.As<drevo::IMProps>()->SetValue(ToUtf16(name).c_str(), ToUtf16(value).c_str()), "set " + name);
  }
  const std::vector<std::string>& words = arguments.words;
  if (words.size() == 2 && words[0] == "info") return Info(*file, words[1]);
  if (words.size() == 4 && words[0] == "grab") return Grab(*file, words[1], ParseNumber(words[2]), words[3]);
  if (words.size() == 2 && words[0] == "play") return Play(*file, words[1], arguments.rate);
  throw std::invalid_argument("expected one of these");
}

void OnInterrupt(int signal) {
  interrupted = true;
  std::signal(signal, SIG_DFL);  // A second Ctrl-C does not wait.
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) try {
  const host::Arguments arguments = host::Parse({argv + 1, argv + argc});
  if (arguments.help) return std::fputs(host::kUsage, stdout) < 0;
  std::signal(SIGINT, host::OnInterrupt);
  host::Run(arguments);
  return host::interrupted ? host::kExitInterrupted : EXIT_SUCCESS;
} catch (const std::invalid_argument& error) {
  std::fprintf(stderr, "drevo-host: %s\n%s", error.what(), host::kUsage);
  return host::kExitUsage;
} catch (const std::exception& error) {
  std::fprintf(stderr, "drevo-host: %s\n", error.what());
  return host::interrupted ? host::kExitInterrupted : EXIT_FAILURE;
}
