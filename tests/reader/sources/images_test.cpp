/*
 * Writes small folders of files and checks how a wildcard path becomes a list of files and how
 * that list plays as a video. The first test drives the whole context: open, seek, then read to
 * the end. The other two call the listing by itself, once for its matching and order and once with
 * its memory running out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "props/props.h"
#include "reader/sources/images/file_list.h"
#include "reader/sources/images/image_sequence_context.h"
#include "support/clip.h"
#include "support/failing_allocations.h"

namespace drevo::test {
namespace {

TEST(ImageSequence, EachFileIsOneFrame) {
  const Path folder = MakeClip({.name = "%03d.png", .frames = 100, .width = 32, .height = 24}).parent_path();
  const XMLNodePtr options = CreateNode(u"options");
  Set(options, u"frame_rate", 25.0);
  MImageSeqContext context;
  ASSERT_EQ(context.Open((folder / "*.PNG").u16string(), options), S_OK);
  // FFmpeg states this duration in microseconds: 100 files at 25 a second last 4 s.
  EXPECT_EQ(context.GetFormatContext()->Get()->duration, 4'000'000);

  context.Seek(2 * kSecond, 0, true);
  ComPtr<MPacket> packet;
  for (int index = 50; index < 100; ++index) {
    ASSERT_EQ(context.ReadPacket(packet, 0), S_OK);
    EXPECT_EQ(packet->PresentationTime(), index * 40 * kMillisecond);
    // The files are numbered from 1 with three digits: index 50 gives "1051", which loses its
    // first digit and names "051.png".
    const std::string name = std::to_string(1001 + index).substr(1) + ".png";
    EXPECT_TRUE(std::ranges::equal(packet->Payload(), ReadBytes(folder / name))) << name;
  }
  EXPECT_EQ(context.ReadPacket(packet, 0), AVERROR_EOF);
  EXPECT_TRUE(Failed(context.Open((folder / "*.jpg").u16string(), options)));
}

TEST(ImageSequence, ListsFilesByName) {
  const ScratchDir folder;
  for (const char* name : {"B.png", "a2.png", "a10.png", "A2.png", "[a].png", "what?.txt", "sub.png/x.png"}) {
    folder.Write(name, "");
  }
  // Names sort without regard to case and character by character, so "a10" precedes "a2". Brackets
  // are literal, and a folder is not listed for "*.png" although its name matches; named outright,
  // it yields the files in it.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"*.png", {"[a].png", "a10.png", "a2.png", "A2.png", "B.png"}},
      {"[a]*", {"[a].png"}},
      {"sub.png", {"sub.png/x.png"}},
      {"what?.txt", {"what?.txt"}}};
  for (const auto& [pattern, names] : cases) {
    std::vector<std::u16string> files;
    for (const char* name : names) files.push_back((folder / name).u16string());
    EXPECT_EQ(ListSequenceFiles((folder / pattern).u16string()), files) << pattern;
  }
  EXPECT_EQ(ListSequenceFiles(u"b.png|a.png"), (std::vector<std::u16string>{u"b.png", u"a.png"}));

  EXPECT_TRUE(IsImageSequencePath(u"*.png"));
  EXPECT_FALSE(IsImageSequencePath(u"rtsp://host/a?b"));
  EXPECT_FALSE(IsImageSequencePath((folder / "what?.txt").u16string()));
}

// Memory that runs out as the folder is listed is an exception, which the open answers with E_OUTOFMEMORY: never the
// end of the process, nor a list without some of the files. Each allocation of a listing fails in turn.
TEST(ImageSequence, AListingWithoutMemoryThrows) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  const ScratchDir folder;
  std::vector<std::u16string> files;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) files.push_back(folder.Write(name, "").u16string());
  std::filesystem::create_directory(folder / "e.png");
  std::filesystem::create_directory_symlink(folder / "e.png", folder / "f.png");
  const std::u16string pattern = (folder / "*.png").u16string();
  ASSERT_EQ(ListSequenceFiles(pattern), files);
  uint64_t allocations = 0;
  {
    // This scope lets every allocation succeed and only counts them; the count is read before the
    // scope ends.
    const FailingAllocations counting(UINT64_MAX, 0);
    ListSequenceFiles(pattern);
    allocations = FailingAllocations::Counted();
  }
  for (uint64_t failing = 0; failing < allocations; ++failing) {
    std::vector<std::u16string> listed;
    try {
      const FailingAllocations failure(failing, 1);
      listed = ListSequenceFiles(pattern);
    } catch (const std::bad_alloc&) {
      continue;
    }
    // Reached only if the listing coped with the failed allocation, and then no file may be
    // absent. The scope that fails allocations has ended by now, so the comparison can allocate.
    EXPECT_EQ(listed, files) << "allocation " << failing << " of " << allocations << " failing";
  }
}

}  // namespace
}  // namespace drevo::test
