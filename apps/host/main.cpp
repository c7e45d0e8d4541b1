// drevo-host: a small host of the module, to try it with and to copy from.

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

SOURCE is a path or a URL. -o name=value sets an option, as often as needed; see docs/options.md. A name that the
module does not declare goes on to FFmpeg. Play ends with the source (out_point.mode=eof) unless loop is true or
out_point.mode is given.
)";

constexpr int kExitUsage = 2;
constexpr int32_t kInfoType = 1;  // What IMProps::GetInfo tells.
constexpr int kExitInterrupted = 128 + SIGINT;

using Option = std::pair<std::string, std::string>;

struct Arguments {
  std::vector<std::string> words;
  std::vector<Option> options;
  double rate = 1;
  bool help = false;
};

std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

/// The module's reading of a bool: true, yes, on, y, only or a number above 0, in any case.
bool IsTrue(const std::string& text) {
  const std::string word = Lower(text);
  return word == "true" || word == "yes" || word == "on" || word == "y" || word == "only" ||
         std::atof(text.c_str()) > 0;
}

const Option* FindOption(const std::vector<Option>& options, const std::string& name) {
  const auto found =
      std::ranges::find_if(options, [&](const Option& each) { return Lower(each.first) == Lower(name); });
  return found == options.end() ? nullptr : &*found;
}

/// Unless told otherwise, play ends with the source; the module's own default is to hold the last picture, and a
/// source that loops has no end.
void AddDefaults(std::vector<Option>& options) {
  const Option* const loop = FindOption(options, "loop");
  if (!FindOption(options, "out_point.mode") && !(loop && IsTrue(loop->second))) {
    options.insert(options.begin(), {"out_point.mode", "eof"});
  }
}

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
    } else if (word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]))) {
      throw std::invalid_argument("there is no flag \"" + word + "\"");
    } else {
      arguments.words.push_back(word);
    }
  }
  AddDefaults(arguments.options);
  return arguments;
}

/// The names that the module offers for an option that is a choice, or nothing when it is not one.
std::vector<std::string> Choices(drevo::IMProps& props, const std::u16string& name) {
  drevo::Bstr type;
  int32_t count = 0;
  if (props.GetInfo(name.c_str(), kInfoType, type.Put()) != drevo::S_OK || type.View() != u"option_fixed" ||
      drevo::Failed(props.ValuesGetCount(name.c_str(), &count))) {
    return {};
  }
  std::vector<std::string> choices;
  for (int32_t i = 0; i < count; ++i) {
    drevo::Bstr value;
    if (drevo::Succeeded(props.ValuesGetByIndex(name.c_str(), i, value.Put(), nullptr)))
      choices.push_back(ToUtf8(value.View()));
  }
  return choices;
}

/// Warns of a name that the module does not declare, and of a value that is none of an option's choices. Such an
/// option is still set: the module ignores a value that means nothing to it, and FFmpeg gets the names it does not
/// know.
void CheckOption(drevo::IMProps& props, const Option& option) {
  const auto& [name, value] = option;
  if (name.find("::") != name.npos) return;  // A value in a node of the tree, which no schema describes.
  const std::u16string wide = ToUtf16(name);
  drevo::Bstr type;
  if (props.GetInfo(wide.c_str(), kInfoType, type.Put()) != drevo::S_OK || type.View().empty()) {
    std::fprintf(stderr, "drevo-host: warning: the module has no option \"%s\"; it goes to FFmpeg\n", name.c_str());
    return;
  }
  const std::vector<std::string> choices = Choices(props, wide);
  if (value.empty() || choices.empty() || std::ranges::count(choices, Lower(value))) return;
  std::string list;
  for (size_t i = 0; i < choices.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  }
  std::fprintf(stderr, "drevo-host: warning: %s takes %s, not \"%s\"\n", name.c_str(), list.c_str(), value.c_str());
}

void Run(const Arguments& arguments) {
  const drevo::ComPtr<drevo::IDrevo> file = CreateFileObject();
  const drevo::ComPtr<drevo::IMProps> props = file.As<drevo::IMProps>();
  for (const Option& option : arguments.options) {
    CheckOption(*props, option);
    Check(props->SetValue(ToUtf16(option.first).c_str(), ToUtf16(option.second).c_str()), "set " + option.first);
  }
  const std::vector<std::string>& words = arguments.words;
  if (words.size() == 2 && words[0] == "info") return Info(*file, words[1]);
  if (words.size() == 4 && words[0] == "grab") {
    // To the module a negative time counts frames on from the last one delivered, which means nothing here.
    const double position = ParseNumber(words[2]);
    if (!(position >= 0)) throw std::invalid_argument("POSITION is a time in seconds, 0 or more");
    return Grab(*file, words[1], position, words[3]);
  }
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
