// drevo-host: a small host of the module, to try it with and to copy from.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands.h"
#include "drevo/props.h"

namespace host {
namespace {

constexpr char kUsage[] =
    R"(Usage: drevo-host info SOURCE [--options]       print what is known of the source; --options adds the options
       drevo-host grab SOURCE POSITION OUT.png   save the frame at POSITION: a time in seconds, or #N for frame N,
                                                 counted from 0 at the source's rate
       drevo-host play SOURCE [--rate R]         have the frames pushed, as fast as they come; R < 0 is backwards
       drevo-host --version                      say which module it uses

SOURCE is a path or a URL. -o name=value sets an option, as often as needed; see docs/options.md. A name that the
module does not declare goes on to FFmpeg. Play ends with the source (out_point.mode=eof) unless loop is true or
out_point.mode is given.
)";

/// What each command takes after its name.
struct Command {
  std::string_view name;
  std::vector<std::string_view> operands;
};

const Command kCommands[] = {
    {"info", {"SOURCE"}},
    {"grab", {"SOURCE", "POSITION", "OUT.png"}},
    {"play", {"SOURCE"}},
};

constexpr int kExitUsage = 2;
// What IMProps::GetInfo tells.
constexpr int32_t kInfoType = 1;
constexpr int32_t kInfoValues = 3;
constexpr int32_t kInfoMin = 4;
constexpr int32_t kInfoMax = 5;
constexpr int kExitInterrupted = 128 + SIGINT;

using Option = std::pair<std::string, std::string>;

struct Arguments {
  std::vector<std::string> words;
  std::vector<Option> options;
  double rate = 1;
  bool help = false;
  bool version = false;
  bool listOptions = false;  ///< info prints the options too.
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
    const bool last = i + 1 == given.size();
    const std::string value = last ? "" : given[i + 1];
    if (word == "--help" || word == "-h") {
      arguments.help = true;
    } else if (word == "--version") {
      arguments.version = true;
    } else if (word == "--options") {
      arguments.listOptions = true;
    } else if (word == "--rate") {
      if (last) throw std::invalid_argument("--rate needs a number after it, such as --rate -1");
      arguments.rate = ParseNumber(value);
      // The module takes 0 as 1; a host that means to stand still does not play.
      if (arguments.rate == 0) throw std::invalid_argument("--rate 0 would not move; give a rate above or below 0");
      ++i;
    } else if (word == "-o") {
      const size_t equals = value.find('=');
      if (last) throw std::invalid_argument("-o needs name=value after it");
      if (equals == 0 || equals == value.npos)
        throw std::invalid_argument("-o takes name=value, not \"" + value + "\"");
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

/// "a, b or c", or with `last` "and": "a, b and c".
std::string Listed(const std::vector<std::string>& items, std::string_view last) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == items.size() ? " " + std::string(last) + " " : ", ") + items[i];
  }
  return list;
}
std::string OneOf(const std::vector<std::string>& items) { return Listed(items, "or"); }
std::string AllOf(const std::vector<std::string>& items) { return Listed(items, "and"); }

/// The command that the words name, once they are all that it takes; else what is missing or not understood.
const Command& FindCommand(const std::vector<std::string>& words) {
  if (words.empty()) throw std::invalid_argument("give a command: info, grab or play");
  const auto command = std::ranges::find(kCommands, words[0], &Command::name);
  if (command == std::end(kCommands)) throw std::invalid_argument("there is no command \"" + words[0] + "\"");
  const size_t given = words.size() - 1, wanted = command->operands.size();
  if (given < wanted) {
    const std::vector<std::string> missing(command->operands.begin() + given, command->operands.end());
    throw std::invalid_argument(words[0] + " needs " + AllOf(missing));
  }
  if (given > wanted) {
    throw std::invalid_argument(words[0] + " takes " + std::to_string(wanted) + (wanted == 1 ? " word" : " words") +
                                " after it; \"" + words[wanted + 1] + "\" is not understood");
  }
  return *command;
}

/// "#100" or "2.5".
Position ParsePosition(const std::string& text) {
  // To the module a negative time or index counts frames on from the last one delivered, which means nothing here.
  if (text.starts_with('#')) {
    const double index = ParseNumber(text.substr(1));
    if (!(index >= 0 && index <= INT32_MAX) || index != std::floor(index)) {
      throw std::invalid_argument("#N takes a frame's index, 0 or more");
    }
    return {.index = static_cast<int32_t>(index)};
  }
  const double seconds = ParseNumber(text);
  if (!(seconds >= 0)) throw std::invalid_argument("POSITION is a time in seconds, 0 or more, or #N for frame N");
  return {.seconds = seconds};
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

std::string Declared(drevo::IMProps& props, const std::u16string& name, int32_t kind) {
  drevo::Bstr text;
  return props.GetInfo(name.c_str(), kind, text.Put()) == drevo::S_OK ? ToUtf8(text.View()) : std::string();
}

/// What an option takes, in words, by its declaration.
std::string Takes(drevo::IMProps& props, const std::string& name) {
  const std::u16string wide = ToUtf16(name);
  const std::string type = Declared(props, wide, kInfoType), min = Declared(props, wide, kInfoMin),
                    max = Declared(props, wide, kInfoMax);
  if (type == "option_fixed") return OneOf(Choices(props, wide));
  const bool integer = type == "int" || type == "uint" || type == "ms" || type == "frames" || type == "integers";
  std::string words = type == "bool"       ? "true or false"
                      : type == "x:y"      ? "two whole numbers such as 16:9"
                      : type == "integers" ? "a list of whole numbers, such as 8,4"
                      : type == "numbers"  ? "a list of numbers, such as -6,0"
                      : integer            ? "a whole number"
                                           : "a number";
  if (type == "ms") words += " of milliseconds";
  if (type == "seconds") words += " of seconds";
  if (type == "frames") words += " of frames";
  if (!min.empty() && !max.empty()) {
    words += " from " + min + " to " + max;
  } else if (!min.empty()) {
    words += ", " + min + " or more";
  } else if (!max.empty()) {
    words += ", at most " + max;
  }
  const std::string named = Declared(props, wide, kInfoValues);
  if (!named.empty()) words += ", or " + named;
  return words;
}

/// Warns of a name that the module does not declare, which goes on to FFmpeg, and refuses a value that the module
/// refuses, saying what the option takes.
void SetOption(drevo::IMProps& props, const Option& option) {
  const auto& [name, value] = option;
  const std::u16string wide = ToUtf16(name);
  const bool path = name.find("::") != name.npos;  // A value in a node of the tree, which no schema describes.
  if (!path && Declared(props, wide, kInfoType).empty()) {
    std::fprintf(stderr, "drevo-host: warning: the module has no option \"%s\"; it goes to FFmpeg\n", name.c_str());
  }
  const drevo::HRESULT result = props.SetValue(wide.c_str(), ToUtf16(value).c_str());
  if (result == drevo::E_INVALIDARG && !path) {
    throw std::runtime_error("cannot set " + name + ": it takes " + Takes(props, name) + ", not \"" + value + "\"");
  }
  Check(result, "set " + name);
}

void PrintVersion() {
  const drevo::ComPtr<drevo::IMProps> props = CreateFileObject().As<drevo::IMProps>();
  drevo::Bstr version, date, path;
  props->GetValue(u"dll-version", version.Put());
  props->GetValue(u"dll-date", date.Put());
  props->GetValue(u"dll-path", path.Put());
  std::printf("drevo-host with Drevo %s of %s, %s\n", ToUtf8(version.View()).c_str(), ToUtf8(date.View()).c_str(),
              ToUtf8(path.View()).c_str());
}

void Run(const Arguments& arguments) {
  if (arguments.version) return PrintVersion();
  const std::vector<std::string>& words = arguments.words;
  const Command& command = FindCommand(words);
  if (command.name == "grab") ParsePosition(words[2]);  // Its faults come before the open.
  if (command.name == "grab" && !Lower(words[3]).ends_with(".png")) {
    throw std::invalid_argument("grab writes PNG: name the picture with .png, not \"" + words[3] + "\"");
  }

  const drevo::ComPtr<drevo::IDrevo> file = CreateFileObject();
  const drevo::ComPtr<drevo::IMProps> props = file.As<drevo::IMProps>();
  for (const Option& option : arguments.options) SetOption(*props, option);
  if (command.name == "info") return Info(*file, words[1], arguments.listOptions);
  if (command.name == "grab") {
    return Grab(*file, words[1], ParsePosition(words[2]), words[3]);
  }
  return Play(*file, words[1], arguments.rate);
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
