// What the module leaves in its host once all its objects are gone: its pool's threads end when they have been idle
// for a few seconds, and no other thread of it remains.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/clip.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

/// The names of the process's threads, but for this one.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(gettid())) continue;
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.insert(name);
  }
  return names;
}

TEST(Module, LeavesNoThreadBehindAfterManyOpens) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer starts a thread of its own on the way";
#endif
  const Path clips[] = {
      MakeClip({.name = "threads.mp4", .options = "-c:v libx264 -g 25", .frames = 50, .audioChannels = 2}),
      MakeClip({.name = "threads.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = 50, .audioChannels = 2}),
      MakeClip({.name = "threads.avi", .options = "-c:v mjpeg", .frames = 50}),
      MakeClip({.name = "threads.dv", .frames = 10, .width = 720, .height = 576, .audioChannels = 2}),
      MakeClip({.name = "threads.mxf", .options = "-c:v mpeg2video -pix_fmt yuv422p", .frames = 50}),
  };
  ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
  const auto before = ThreadNames();
  for (int cycle = 0; cycle < 50; ++cycle) {
    Host host;
    ASSERT_EQ(host.OpenReader(clips[cycle % std::size(clips)]), S_OK);
    EXPECT_EQ(host.AtIndex(7).Number(), 7);
  }
  ASSERT_TRUE(Eventually([] { return Module().canUnloadNow() == S_OK; }));
  const bool settled = Eventually([&] { return ThreadNames().size() <= before.size(); });
  std::string left;
  for (const std::string& name : ThreadNames()) left += name + " ";
  EXPECT_TRUE(settled) << before.size() << " before, now: " << left;
}

}  // namespace
}  // namespace drevo::test
