/*
 * Runs the platform layer against the real system: a scratch directory for files, raw addresses
 * for memory and the host processor for its clock. Each file test gets its own fixture and so its
 * own directory, and builds the files it needs there. Failures are checked as exact codes, and
 * partial results are checked beside them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/file.h"
#include "platform/os/memory.h"
#include "platform/os/process.h"
#include "platform/text/utf.h"
#include "support/scratch.h"

namespace drevo {
namespace {

class FileTest : public testing::Test {
 protected:
  std::u16string Path(const char* name) const { return (scratch_ / name).u16string(); }

 private:
  test::ScratchDir scratch_;
};

TEST_F(FileTest, AShortReadSaysHowFarItGot) {
  ASSERT_EQ(ReplaceFile(Path("a"), std::vector<uint8_t>(kPageSize + 5, 7)), S_OK);
  // The offset, address and length are all multiples of kPageSize, so the same request also suits
  // the unbuffered mode. It asks for two pages where only 5 bytes are left.
  alignas(kPageSize) static uint8_t buffer[2 * kPageSize];
  for (const File::Mode mode : {File::Mode::kRead, File::Mode::kReadUnbuffered}) {
    File file;
    ASSERT_EQ(file.Open(Path("a"), mode), S_OK);
    size_t bytesRead = 0;
    EXPECT_EQ(file.ReadAt(kPageSize, buffer, &bytesRead), kErrEndOfFile);
    EXPECT_EQ(bytesRead, 5u);
  }
  std::vector<uint8_t> bytes;
  // The last argument is a ceiling: the file is 5 bytes longer than the one page allowed.
  EXPECT_EQ(ReadWholeFile(Path("a"), bytes, kPageSize), E_OUTOFMEMORY);
}

TEST_F(FileTest, OpensOnlyRegularFiles) {
  // Opening a FIFO for reading normally blocks until a writer comes, so an Open that simply waited
  // would hang the test here.
  ASSERT_EQ(mkfifo(ToUtf8(Path("pipe")).c_str(), 0600), 0);
  File file;
  EXPECT_EQ(file.Open(Path("missing")), kErrFileNotFound);
  EXPECT_EQ(file.Open(Path("pipe")), E_ACCESSDENIED);
  EXPECT_EQ(file.Open(Path(".")), E_ACCESSDENIED);
}

TEST_F(FileTest, ListsWhatMatchesInOrder) {
  for (const char* name : {"b2.PNG", "B1.png", "a.png.txt", "plain"}) ReplaceFile(Path(name), {});
  // "*.*" also takes "plain", which has no dot, while "?" must take exactly one character.
  // "a.png.txt" comes before "B1.png", so the order ignores case.
  const std::pair<const char16_t*, std::u16string> cases[] = {{u"*.png", u"B1.png b2.PNG "},
                                                              {u"b?.*g", u"B1.png b2.PNG "},
                                                              {u"*.*t", u"a.png.txt "},
                                                              {u"*.*", u"a.png.txt B1.png b2.PNG plain "},
                                                              {u"plain?", u""}};
  for (const auto& [pattern, expected] : cases) {
    std::u16string names;
    for (const FolderEntry& entry : ListFolder(Path("."), pattern)) names += entry.name + u' ';
    EXPECT_EQ(ToUtf8(names), ToUtf8(expected));
  }
}

TEST_F(FileTest, KnowsWhileAFileIsBeingWritten) {
  EXPECT_EQ(IsBeingWritten(Path("a")), Writing::kUnknown);
  File writer;
  ASSERT_EQ(writer.Open(Path("a"), File::Mode::kCreate), S_OK);
  EXPECT_EQ(IsBeingWritten(Path("a")), Writing::kYes);
  writer.Close();
  EXPECT_EQ(IsBeingWritten(Path("a")), Writing::kNo);
}

TEST(Memory, ABadAddressIsAnAnswerAndNotACrash) {
  void* const unmapped = reinterpret_cast<void*>(kPageSize);
  std::vector<uint8_t> from(kPageSize + 3), to(from.size());
  EXPECT_TRUE(TryFillMemory(from.data(), 9, from.size()));
  EXPECT_TRUE(TryCopyMemory(to.data(), from.data(), to.size()));
  EXPECT_EQ(to, std::vector<uint8_t>(to.size(), 9));
  EXPECT_FALSE(TryCopyMemory(to.data(), unmapped, to.size()));
  EXPECT_FALSE(TryFillMemory(unmapped, 0, 1));
}

TEST(Process, MeasuresAPlausibleClockRate) {
  // No answer becomes 0, which fails the lower bound.
  const uint32_t megahertz = GetCpuMHz().value_or(0);
  EXPECT_GT(megahertz, 100u);
  EXPECT_LT(megahertz, 50'000u);
}

}  // namespace
}  // namespace drevo
