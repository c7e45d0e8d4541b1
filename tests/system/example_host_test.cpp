// The example hosts, run as a user runs them.

#include <gmock/gmock.h>
#include <signal.h>

#include <future>

#include "support/clip.h"
#include "support/command.h"
#include "support/http_server.h"
#include "support/scratch.h"
#include "system/host.h"

namespace drevo::test {
namespace {

using testing::HasSubstr;

// The numbers expected further down rest on this clip: 110 frames at 25 a second, with timecode
// from ten hours. Its last frame is index 109, so it lies at 109 / 25 = 4.360 s, which is 4 s and
// 9 frames, or 10:00:04:09. A change to the length or timecode here must be carried into those
// numbers.
Path Clip() { return MakeClip({.options = "-c:v mpeg2video -timecode 10:00:00:00", .frames = 110}); }

// `arguments` goes to the shell as it stands, and just the program's path is quoted here. Callers
// therefore quote paths and whatever the shell would take for itself, such as '#100', which it
// would otherwise drop as a comment.
CommandResult RunHost(const std::string& arguments) { return RunCommand(Quote(DREVO_HOST_PATH) + " " + arguments); }

/// Plays `clip` in a terminal, which makes the host show its progress, and types Ctrl-C once its screen shows `shown`,
/// an extended regular expression, or after a minute.
CommandResult PlayInTerminalUntil(const Path& clip, const std::string& options, const std::string& shown) {
  const ScratchDir folder;
  // `exec` puts the host in the place of the shell that `script` starts, so that the exit code
  // which `script` passes on is the host's own.
  const std::string play = "exec " + Quote(DREVO_HOST_PATH) + " play " + Quote(clip) + " " + options;
  const std::string screen = Quote(folder / "screen");
  // The loop looks at the screen file every 0.05 s, 1200 times at most, which makes the minute.
  // `script` runs the host on a terminal of its own: -f writes the file out at once so that grep
  // can see new text, and -e returns the host's exit code. Byte 3 is what Ctrl-C types, and the
  // terminal turns it into SIGINT.
  return RunCommand("(for i in $(seq 1200); do grep -qsE " + Quote(shown) + " " + screen +
                    " && break; sleep 0.05; done; printf '\\3') | script -qefc " + Quote(play) + " " + screen);
}

TEST(ExampleHost, AnswersInWordsAndByItsExitCode) {
  const std::string clip = Quote(Clip());
  const ScratchDir folder;
  // An empty file and one of plain text both exist and can be read, so they get past the checks
  // for a missing file or a folder and must fail with the demuxer's message.
  WriteBytes(folder / "empty.mp4", {});
  WriteBytes(folder / "text.mp4", AsBytes("not a film\n"));
  const std::string frame = Quote(folder / "frame.png");
  // Exit code 0 is success, 1 a source or picture that cannot be opened or written, and 2 a
  // command line that is not understood. The out point's frame counts: out=2 ends on frame 50, so
  // playing back to 0 shows 51 frames, and in=1 to out=2 shows frames 25 to 50, which are 26. A
  // time between two frames takes the earlier: 2.5 s is 62.5 frames, so frame 62 at 2.480 s.
  const struct {
    std::string arguments;
    int exitCode;
    std::string says;
  } cases[] = {
      {"--help", 0, "Usage: "},
      {"--version", 0, "drevo-host with Drevo 1."},
      {"info " + clip, 0, "info\n  format = mov,mp4"},
      {"info " + clip, 0, "  video.0\n    idx = 0\n"},
      {"info " + clip + " -o 'my option=a b' --options", 0, "\n  my option = a b\n"},
      {"play " + clip, 0, "4.360 s  10:00:04:09     110 frames"},
      {"play " + clip + " --rate -1", 0, "0.000 s  10:00:00:00     110 frames"},
      {"play " + clip + " --rate -1 -o out=2", 0, "0.000 s  10:00:00:00      51 frames"},
      {"play " + clip + " -o in=1 -o out=2", 0, "2.000 s  10:00:02:00      26 frames"},
      {"play " + clip + " -o stravex=false", 0, "4.360 s  "},
      {"play " + clip + " --rate -1 -o stravex=false", 0, "0.000 s  "},
      {"grab " + clip + " '#100' " + frame, 0, "Saved frame 100 (4.000 s) as "},
      {"grab " + clip + " 2.5 " + frame, 0, "Saved frame 62 (2.480 s) as "},
      {"play " + clip + " --rate 0", 2, "--rate 0 would not move"},
      {"play " + clip + " --rate", 2, "--rate needs a number after it"},
      {"play /no/such.mov", 1, "cannot open /no/such.mov: there is no such folder"},
      {"play " + Quote(folder / "such.mov"), 1, "such.mov: there is no such file (0x80070002)"},
      {"info " + Quote(folder.Root()), 1, ": it is a folder, or a file or address that may not be read"},
      {"info " + Quote(folder / "empty.mp4"), 1, "empty.mp4: no demuxer could open it, or it holds nothing"},
      {"info " + Quote(folder / "text.mp4"), 1, "text.mp4: no demuxer could open it, or it holds nothing"},
      {"grab " + clip + " 0 /no/such.png", 1, "cannot write /no/such.png"},
      {"grab " + clip + " 0 x.jpg", 2, "grab writes PNG: name the picture with .png, not \"x.jpg\""},
      {"grab " + clip + " soon x.png", 2, "\"soon\" is not a number"},
      {"grab " + clip + " -10 x.png", 2, "POSITION is a time in seconds, 0 or more"},
      {"grab " + clip + " '#-1' x.png", 2, "#N takes a frame's index, 0 or more"},
      {"grab " + clip, 2, "grab needs POSITION and OUT.png\n"},
      {"info", 2, "info needs SOURCE\n"},
      {"frob " + clip, 2, "there is no command \"frob\"\n"},
      {"info " + clip + " extra", 2, "info takes 1 word after it; \"extra\" is not understood\n"},
      {"", 2, "give a command: info, grab or play\nUsage: "},
  };
  for (const auto& [arguments, exitCode, says] : cases) {
    const CommandResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, exitCode) << arguments << ": " << result.errors;
    // What the user asked for is looked for in the standard output, and complaints in the error
    // output, so a message sent to the wrong one fails the case.
    EXPECT_THAT(exitCode == 0 ? result.output : result.errors, HasSubstr(says)) << arguments;
  }
  EXPECT_THAT(RunHost("info " + clip).output, testing::Not(HasSubstr("out_point.mode"))) << "options on request";
}

// A value that an option does not take is refused where it is set, through IMProps and in an open's options, and the
// host says which option refused it and what it takes. Values that the readers have always taken still go.
TEST(ExampleHost, NamesTheOptionThatRefusesAValueAndWhatItTakes) {
  const Path clip = Clip();
  // Each `takes` is the exact wording that the host prints between "it takes" and the refused
  // value, so a change to the module's descriptions must be made here too.
  const struct {
    std::string option;
    std::string takes;  ///< Empty for a value that fits.
  } cases[] = {
      {"crop=abc", "a list of whole numbers, such as 8,4, 0 or more"},
      {"rate=abc", "a number, 0 or more"},
      {"width=-5", "a whole number, 0 or more"},
      {"aspect_ratio=wide", "two whole numbers such as 16:9"},
      {"audio_channels=x", "a list of whole numbers, such as 8,4, 0 or more"},
      {"audio_gain=loud", "a list of numbers, such as -6,0"},
      {"decoder.quicksync=9", "a whole number from 0 to 3"},
      {"scaling_quality=25", "a whole number from 0 to 19, or auto"},
      {"loop=maybe", "true or false"},
      {"in=-5", "a number of seconds, 0 or more"},
      {"override_fps=5000", "a number from 0 to 1000"},
      {"forward.cache=1.5", "a whole number of frames, 0 or more"},
      {"mirror=sideways", "horz, vert or both"},
      {"rotate=90", "right or left"},
      {"dash.video_quality=best", "auto, low, medium or high"},
      {"crop=8,4", ""},
      {"crop=", ""},
      {"audio_gain=-6,0", ""},
      {"aspect_ratio=16:9", ""},
      {"scaling_quality=AUTO", ""},
      {"scaling_quality=12", ""},
      {"loop=yes", ""},
      {"loop=0", ""},
      {"mirror=HORZ", ""},
      {"in=1.5", ""},
      {"override_fps=0", ""},
      {"mxf.open_file_flags=0x20000000", ""},
      {"open_url.max_wait=true", ""},
      {"open_file.max_wait=-1", ""},
      {"interlace=auto", ""},
  };
  Host module;
  for (const auto& [option, takes] : cases) {
    SCOPED_TRACE(option);
    // The split is at the first equals sign. For "crop=" the value starts at the very end of the
    // string, which substr allows, and comes out empty.
    const size_t equals = option.find('=');
    const std::string name = option.substr(0, equals), value = option.substr(equals + 1);
    // Read anew for each case, since the loop=false set below can outlast the case that set it. A
    // refused value must leave the option as it was found here, whether set or not.
    const std::optional<std::string> before = module.Get(name);
    const HRESULT expected = takes.empty() ? S_OK : E_INVALIDARG;
    EXPECT_EQ(module.playerProps->SetValue(Wide(name).c_str(), Wide(value).c_str()), expected);
    if (!takes.empty()) {
      EXPECT_EQ(module.Get(name), before) << "kept";
    }
    // The same value goes in by two more ways, which must give the same answer as setting it by
    // name: in the options of an open, and in a list set under the empty name, where it follows an
    // option that fits.
    EXPECT_EQ(module.OpenReader(clip, name + "='" + value + "'"), expected);
    EXPECT_EQ(module.playerProps->SetValue(u"", Wide("loop=false " + name + "='" + value + "'").c_str()), expected);
    // Takes the value away again so that it does not bear on the opens of later cases.
    module.playerProps->Remove(Wide(name).c_str());

    const CommandResult host = RunHost("info " + Quote(clip) + " -o " + Quote(option));
    EXPECT_EQ(host.exitCode, takes.empty() ? 0 : 1);
    // The whole error output is compared, so a value that fits must pass without even a warning.
    // For crop=abc it reads: drevo-host: cannot set crop: it takes a list of whole numbers, such
    // as 8,4, 0 or more, not "abc".
    EXPECT_EQ(
        host.errors,
        takes.empty() ? "" : "drevo-host: cannot set " + name + ": it takes " + takes + ", not \"" + value + "\"\n");
  }
}

// Names that the module does not declare go on to FFmpeg; the host warns of them, and sets them all the same.
TEST(ExampleHost, WarnsOfOptionsThatTheModuleDoesNotTake) {
  const std::string clip = Quote(Clip());
  // One is a slip for `mirror`, the other an option that FFmpeg really has. The host treats both
  // alike, with a warning and exit code 0.
  for (const std::string option : {"mirrow=horz", "probesize=32768"}) {
    const CommandResult result = RunHost("info " + clip + " --options -o " + Quote(option));
    const std::string name = option.substr(0, option.find('='));
    EXPECT_EQ(result.exitCode, 0) << option << ": " << result.errors;
    EXPECT_EQ(result.errors, "drevo-host: warning: the module has no option \"" + name + "\"; it goes to FFmpeg\n");
    EXPECT_THAT(result.output, HasSubstr(name + " =")) << "set all the same";
  }

  // An unknown flag, unlike an unknown option, is an error of the command line and ends with 2.
  const CommandResult flag = RunHost("play " + clip + " --speed 2");
  EXPECT_EQ(flag.exitCode, 2);
  EXPECT_THAT(flag.errors, HasSubstr("there is no flag \"--speed\"\n"));
}

TEST(ExampleHost, PlaysOnWhileTheSourceLoops) {
  // A thousand frames are many passes of the clip.
  const CommandResult result = PlayInTerminalUntil(Clip(), "-o loop=true", " [0-9]{4,} frames");
  // 130 is 128 plus SIGINT's number 2, so it was Ctrl-C that ended the play. A play that reaches
  // its end returns 0, as the table of the first test shows.
  EXPECT_EQ(result.exitCode, 130) << "it ended by itself";
}

TEST(ExampleHost, SavesTheFrameWithItsColours) {
  const ScratchDir folder;
  // PNG in rgb24 loses nothing, so the saved picture can be compared byte for byte. A row of 202
  // pixels has 606 bytes, no multiple of 4, so padding at the ends of rows would show up if it
  // were taken for pixels.
  const Path clip = MakeClip({.options = "-c:v png -pix_fmt rgb24", .width = 202, .height = 150});
  ASSERT_EQ(RunHost("grab " + Quote(clip) + " 0.5 " + Quote(folder / "frame.png")).exitCode, 0);
  // 0.5 s is 12.5 frames, so frame 12 is the one to match. The flags make the decoder fail on a
  // wrong checksum instead of passing over it. EXPECT_TRUE with == keeps a mismatch from printing
  // both pictures' bytes.
  EXPECT_TRUE(DecodeVideoWithFfmpeg(folder / "frame.png", "rgb24", "-err_detect crccheck+explode") ==
              DecodeVideoWithFfmpeg(clip, "rgb24", "-frames:v 1 -vf 'select=eq(n\\,12)'"));
}

TEST(ExampleHost, ClosesOnCtrlC) {
  // The first line of its progress is the sign that it plays.
  const CommandResult result = PlayInTerminalUntil(Clip(), "-o out_point.mode=wait", "frames a second");
  EXPECT_EQ(result.exitCode, 130);
  // The progress line must be finished with a line break and nothing may follow it. The \r comes
  // from the terminal, which writes each \n as \r\n.
  EXPECT_THAT(result.output, testing::EndsWith("frames a second\r\n"));
}

TEST(ExampleHost, BreaksOffAnOpenOnCtrlC) {
  const ScratchDir folder;
  folder.Copy(Clip(), "stall.mov");
  for (const std::string command : {"info", "play"}) {
    SCOPED_TRACE(command);
    HttpServer web(folder.Root());
    // Set before the host starts, so that its open is sure to meet the stall.
    web.Stall();
    const Path pid = folder / (command + ".pid");
    // RunCommand returns when the host has ended, so it runs on another thread while this one
    // sends the signal. The future is declared after `web` and `pid`, which the lambda uses by
    // reference: if an assertion below leaves early, its destructor waits for the command while
    // both still exist.
    auto host = std::async(std::launch::async, [&] {
      // Started in the background, it would ignore Ctrl-C but that it takes the signal itself.
      return RunCommand(Quote(DREVO_HOST_PATH) + " " + command + " " + Quote(web.Url("stall.mov")) +
                        " -o open_url.max_wait=600000 & echo $! > " + Quote(pid) + "; wait $!");
    });
    // The signal has to arrive in the middle of the open, which is when the server has a request
    // that it holds back.
    ASSERT_TRUE(web.WaitUntilStalled());
    // `pid` holds the host's own process id, not the shell's. The shell's `wait` then hands on the
    // host's exit code.
    ASSERT_EQ(kill(std::stoi(ReadText(pid)), SIGINT), 0);
    const CommandResult result = host.get();
    EXPECT_EQ(result.exitCode, 130) << result.errors;
  }
}

/// A folder that holds a clip where the README's example looks for the demo clip.
class DemoFolder {
 public:
  DemoFolder() {
    std::filesystem::create_directories(folder_ / "build/demo");
    // A link's relative target would be looked up from the link's own folder, so this needs an
    // absolute path from Clip().
    std::filesystem::create_symlink(Clip(), folder_ / "build/demo/demo.mp4");
  }
  // The example opens its clip by a path relative to the working folder, hence the `cd`. For the
  // same reason `program` must be an absolute path.
  std::string Run(const Path& program) const {
    return CommandOutput("cd " + Quote(folder_.Root()) + " && " + Quote(program));
  }

 private:
  ScratchDir folder_;
};

TEST(ExampleHost, TheOneInTheReadmeWorks) {
  EXPECT_EQ(DemoFolder().Run(DREVO_README_EXAMPLE_PATH), "160 x 120 at 4.000 s\n");

  const ScratchDir empty;
  // Here build/demo itself is missing, not just the file in it, so the code differs from the
  // 0x80070002 that the first test expects for a missing file in a folder that exists.
  const CommandResult result = RunCommand("cd " + Quote(empty.Root()) + " && " + Quote(DREVO_README_EXAMPLE_PATH));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "cannot open build/demo/demo.mp4: 0x80070003\n");
}

// A host's build that knows nothing but the installed tree: the example host through the CMake package, the README's
// example through the CMake package and through pkg-config, each under the compiler's own default standard.
TEST(ExampleHost, BuildsAndRunsAgainstTheInstalledTree) {
#ifndef DREVO_BUILD_DIR
  GTEST_SKIP() << "a sanitized module is for the tests alone";
#else
  const ScratchDir scratch;
  const Path prefix = scratch / "prefix";
  CommandOutput("cmake --install " + Quote(DREVO_BUILD_DIR) + " --prefix " + Quote(prefix));

  const Path consumer = scratch / "consumer";
  // The ${...} names are CMake's, filled by the -D arguments below. Programs are built straight
  // into the prefix's bin folder, so no second install step is needed before they run.
  WriteBytes(consumer / "CMakeLists.txt", AsBytes(R"(
cmake_minimum_required(VERSION 3.25)
project(Consumer LANGUAGES CXX)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_INSTALL_PREFIX}/bin)
find_package(Drevo 1 REQUIRED)
file(GLOB host ${HOST_SOURCES}/*.cpp)
add_executable(drevo-host ${host})
target_link_libraries(drevo-host PRIVATE Drevo::api ${CMAKE_DL_LIBS})
add_executable(readme-example ${README_EXAMPLE})
target_link_libraries(readme-example PRIVATE Drevo::DrevoFFM)
)"));
  CommandOutput("cmake -S " + Quote(consumer) + " -B " + Quote(consumer / "build") + " -G Ninja" +
                " -DCMAKE_PREFIX_PATH=" + Quote(prefix) + " -DCMAKE_INSTALL_PREFIX=" + Quote(prefix) +
                " -DHOST_SOURCES=" + Quote(DREVO_HOST_SOURCES) + " -DREADME_EXAMPLE=" + Quote(DREVO_README_SOURCE) +
                " && cmake --build " + Quote(consumer / "build"));
  const Path pkgExample = scratch / "pkg-example";
  // The source stands before the libraries because a linker may drop a library that nothing before
  // it has needed. The $(...) stays unquoted so that the shell splits the flags into separate
  // words.
  CommandOutput("g++ " + Quote(DREVO_README_SOURCE) + " -o " + Quote(pkgExample) +
                " $(PKG_CONFIG_PATH=" + Quote(prefix / "lib/pkgconfig") + " pkg-config --cflags --libs drevo)");

  EXPECT_THAT(CommandOutput(Quote(prefix / "bin/drevo-host") + " info " + Quote(Clip())), HasSubstr("  video.0\n"));
  for (const Path& example : {prefix / "bin/readme-example", pkgExample}) {
    // Running would not show which copy of the module was loaded. `ldd` gives the path that the
    // loader picks, and it must lie in the prefix, or the example would be testing some other
    // build.
    const std::string module = CommandOutput("ldd " + Quote(example) + " | grep libDrevoFFM");
    EXPECT_THAT(module, HasSubstr(prefix.string())) << example;
    EXPECT_EQ(DemoFolder().Run(example), "160 x 120 at 4.000 s\n");
  }
#endif
}

}  // namespace
}  // namespace drevo::test
