// The example hosts, run as a user runs them.

#include <gmock/gmock.h>
#include <signal.h>

#include <future>

#include "support/clip.h"
#include "support/command.h"
#include "support/http_server.h"
#include "support/scratch.h"

namespace drevo::test {
namespace {

using testing::HasSubstr;

Path Clip() { return MakeClip({.options = "-c:v mpeg2video -timecode 10:00:00:00", .frames = 110}); }

CommandResult RunHost(const std::string& arguments) { return RunCommand(Quote(DREVO_HOST_PATH) + " " + arguments); }

/// Plays `clip` in a terminal, which makes the host show its progress, and types Ctrl-C once its screen shows `shown`,
/// an extended regular expression, or after a minute.
CommandResult PlayInTerminalUntil(const Path& clip, const std::string& options, const std::string& shown) {
  const ScratchDir folder;
  const std::string play = "exec " + Quote(DREVO_HOST_PATH) + " play " + Quote(clip) + " " + options;
  const std::string screen = Quote(folder / "screen");
  return RunCommand("(for i in $(seq 1200); do grep -qsE " + Quote(shown) + " " + screen +
                    " && break; sleep 0.05; done; printf '\\3') | script -qefc " + Quote(play) + " " + screen);
}

TEST(ExampleHost, AnswersInWordsAndByItsExitCode) {
  const std::string clip = Quote(Clip());
  const struct {
    std::string arguments;
    int exitCode;
    std::string says;
  } cases[] = {
      {"--help", 0, "Usage: "},
      {"info " + clip + " -o 'my option=a b'", 0, "my option = a b\n"},
      {"info " + clip, 0, "  video.0\n    idx = 0\n"},
      {"play " + clip, 0, "4.360 s  10:00:04:09     110 frames"},
      {"play " + clip + " --rate -1", 0, "0.000 s  10:00:00:00     110 frames"},
      {"play " + clip + " --rate -1 -o out=2", 0, "0.000 s  10:00:00:00      51 frames"},
      {"play " + clip + " -o in=1 -o out=2", 0, "2.000 s  10:00:02:00      26 frames"},
      {"play " + clip + " -o stravex=false", 0, "4.360 s  "},
      {"play " + clip + " --rate -1 -o stravex=false", 0, "0.000 s  "},
      {"play " + clip + " --rate 0", 2, "--rate 0 would not move"},
      {"play /no/such.mov", 1, "cannot open /no/such.mov: "},
      {"grab " + clip + " 0 /no/such.png", 1, "cannot write /no/such.png"},
      {"grab " + clip + " soon x.png", 2, "\"soon\" is not a number"},
      {"grab " + clip + " -10 x.png", 2, "POSITION is a time in seconds, 0 or more"},
      {"", 2, "Usage: "},
  };
  for (const auto& [arguments, exitCode, says] : cases) {
    const CommandResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, exitCode) << arguments << ": " << result.errors;
    EXPECT_THAT(exitCode == 0 ? result.output : result.errors, HasSubstr(says));
  }
}

// The module declares its options and their choices; the host warns of what these do not cover, and still sets it.
TEST(ExampleHost, WarnsOfOptionsThatTheModuleDoesNotTake) {
  const std::string clip = Quote(Clip());
  const struct {
    std::string option;
    std::string warning;  ///< Empty for none.
  } cases[] = {
      {"mirror=sideways", "mirror takes horz, vert or both, not \"sideways\""},
      {"rotate=90", "rotate takes right or left, not \"90\""},
      {"mirrow=horz", "the module has no option \"mirrow\"; it goes to FFmpeg"},
      {"nosuchoption=1", "the module has no option \"nosuchoption\"; it goes to FFmpeg"},
      {"dash.video_quality=best", "dash.video_quality takes auto, low, medium or high, not \"best\""},
      {"mirror=HORZ", ""},
      {"rotate=", ""},
      {"interlace=top", ""},
      {"out_point.mode=wait", ""},
      {"in=1.5", ""},
      {"audio_gain=-6,0", ""},
      {"probesize=32768", "the module has no option \"probesize\"; it goes to FFmpeg"},
  };
  for (const auto& [option, warning] : cases) {
    const CommandResult result = RunHost("info " + clip + " -o " + Quote(option));
    EXPECT_EQ(result.exitCode, 0) << option << ": " << result.errors;
    EXPECT_EQ(result.errors, warning.empty() ? "" : "drevo-host: warning: " + warning + "\n") << option;
    const std::string name = option.substr(0, option.find('='));
    EXPECT_THAT(result.output, HasSubstr(name + " =")) << "set all the same";
  }

  const CommandResult flag = RunHost("play " + clip + " --speed 2");
  EXPECT_EQ(flag.exitCode, 2);
  EXPECT_THAT(flag.errors, HasSubstr("there is no flag \"--speed\"\n"));
}

TEST(ExampleHost, PlaysOnWhileTheSourceLoops) {
  // A thousand frames are many passes of the clip.
  const CommandResult result = PlayInTerminalUntil(Clip(), "-o loop=true", " [0-9]{4,} frames");
  EXPECT_EQ(result.exitCode, 130) << "it ended by itself";
}

TEST(ExampleHost, SavesTheFrameWithItsColours) {
  const ScratchDir folder;
  const Path clip = MakeClip({.options = "-c:v png -pix_fmt rgb24", .width = 202, .height = 150});
  ASSERT_EQ(RunHost("grab " + Quote(clip) + " 0.5 " + Quote(folder / "frame.png")).exitCode, 0);
  EXPECT_TRUE(DecodeVideoWithFfmpeg(folder / "frame.png", "rgb24", "-err_detect crccheck+explode") ==
              DecodeVideoWithFfmpeg(clip, "rgb24", "-frames:v 1 -vf 'select=eq(n\\,12)'"));
}

TEST(ExampleHost, ClosesOnCtrlC) {
  // The first line of its progress is the sign that it plays.
  const CommandResult result = PlayInTerminalUntil(Clip(), "-o out_point.mode=wait", "frames a second");
  EXPECT_EQ(result.exitCode, 130);
  EXPECT_THAT(result.output, testing::EndsWith("frames a second\r\n"));
}

TEST(ExampleHost, BreaksOffAnOpenOnCtrlC) {
  const ScratchDir folder;
  folder.Copy(Clip(), "stall.mov");
  for (const std::string command : {"info", "play"}) {
    SCOPED_TRACE(command);
    HttpServer web(folder.Root());
    web.Stall();
    const Path pid = folder / (command + ".pid");
    auto host = std::async(std::launch::async, [&] {
      // Started in the background, it would ignore Ctrl-C but that it takes the signal itself.
      return RunCommand(Quote(DREVO_HOST_PATH) + " " + command + " " + Quote(web.Url("stall.mov")) +
                        " -o open_url.max_wait=600000 & echo $! > " + Quote(pid) + "; wait $!");
    });
    ASSERT_TRUE(web.WaitUntilStalled());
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
    std::filesystem::create_symlink(Clip(), folder_ / "build/demo/demo.mp4");
  }
  std::string Run(const Path& program) const {
    return CommandOutput("cd " + Quote(folder_.Root()) + " && " + Quote(program));
  }

 private:
  ScratchDir folder_;
};

TEST(ExampleHost, TheOneInTheReadmeWorks) {
  EXPECT_EQ(DemoFolder().Run(DREVO_README_EXAMPLE_PATH), "160 x 120 at 4.000 s\n");

  const ScratchDir empty;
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
  CommandOutput("g++ " + Quote(DREVO_README_SOURCE) + " -o " + Quote(pkgExample) +
                " $(PKG_CONFIG_PATH=" + Quote(prefix / "lib/pkgconfig") + " pkg-config --cflags --libs drevo)");

  EXPECT_THAT(CommandOutput(Quote(prefix / "bin/drevo-host") + " info " + Quote(Clip())), HasSubstr("  video.0\n"));
  for (const Path& example : {prefix / "bin/readme-example", pkgExample}) {
    const std::string module = CommandOutput("ldd " + Quote(example) + " | grep libDrevoFFM");
    EXPECT_THAT(module, HasSubstr(prefix.string())) << example;
    EXPECT_EQ(DemoFolder().Run(example), "160 x 120 at 4.000 s\n");
  }
#endif
}

}  // namespace
}  // namespace drevo::test
