// The length of an MXF file that was cut short, from the open on: where the pictures that it holds whole end, not
// what its header promised.

#include <algorithm>
#include <fstream>

#include "source_fixtures.h"
#include "support/clip.h"

namespace drevo::test {
namespace {

constexpr Time kFrame = kSecond / 25;

/// 260 frames make two body partitions: the second indexes the first, and nothing indexes the pictures in it.
Path LongGroups() {
  return MakeClip(
      {.name = "long_gop.mxf", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = 260, .audioChannels = 2});
}

/// Where the `n`th element whose key begins with `key` starts.
size_t FindElement(const Bytes& file, const Bytes& key, size_t n) {
  auto at = file.begin();
  for (size_t i = 0; i <= n; ++i, ++at) {
    at = std::search(at, file.end(), key.begin(), key.end());
    if (at == file.end()) throw std::runtime_error("too few elements");
  }
  return static_cast<size_t>(at - 1 - file.begin());
}

const Bytes kPictureKey = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15};
const Bytes kSoundKey = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16};

struct Cut {
  const char* what;
  const Bytes* key;
  size_t element;
};

Time LengthOf(const MContextFMM& source) {
  const AVFormatContext& context = *source.GetFormatContext()->Get();
  Time length = TimestampTo100ns(context.duration);
  for (const AVStream* stream : std::span(context.streams, context.nb_streams)) {
    length = std::max(length, TimestampTo100ns(stream->duration, stream->time_base));
  }
  return length;
}

TEST(MxfEnd, IsWhereThePicturesThatTheFileHoldsWholeEnd) {
  // The pictures are stored as I P B B P B B ..., so a cut may leave a reference picture last, or a B picture.
  const Cut cuts[] = {
      {"in a picture without an index", &kPictureKey, 100},
      {"in a picture beyond the index", &kPictureKey, 255},
      {"in the sound behind a picture beyond the index", &kSoundKey, 254},
      {"in the sound behind the next picture", &kSoundKey, 255},
      {"in the sound behind the one after", &kSoundKey, 256},
  };
  const Bytes whole = ReadBytes(LongGroups());
  const ScratchDir folder;
  int endingWithReference = 0;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    const Path path = folder.Write("cut.mxf", std::span(whole).first(FindElement(whole, *cut.key, cut.element) + 100));
    // FFmpeg's decode from the start gives every picture that the file holds whole, and no other. Where it ends with
    // a reference picture whose B pictures were cut off, nothing tells where that one shows, and the length stays the
    // stated one until the pictures have been read.
    const std::vector<int> numbers = FrameNumbersOf(path, "-fflags +discardcorrupt");
    ASSERT_GE(numbers.size(), 2u);
    const Time length = LengthOf(*OpenSource(path.u16string()));
    if (numbers.back() == numbers[numbers.size() - 2] + 1) {
      EXPECT_EQ(length, std::ssize(numbers) * kFrame);
    } else {
      EXPECT_GT(length, 10 * kSecond);
      ++endingWithReference;
    }
  }
  // Both kinds of end are among the cuts.
  EXPECT_GT(endingWithReference, 0);
  EXPECT_LT(endingWithReference, std::ssize(cuts));

  // Pictures that stand alone, although their stream does not say that none is reordered.
  const Bytes intra =
      ReadBytes(MakeClip({.name = "intra.mxf", .options = "-c:v mpeg2video -g 1", .frames = 260, .audioChannels = 2}));
  const Path alone = folder.Write("intra.mxf", std::span(intra).first(FindElement(intra, kPictureKey, 255) + 100));
  EXPECT_EQ(LengthOf(*OpenSource(alone.u16string())), 255 * kFrame);

  // One that is still being written keeps the length that it states, as the growth of a recording is followed.
  const Path path = folder.Write("take.mxf", whole);
  const Time stated = LengthOf(*OpenSource(path.u16string()));
  std::ofstream writer(path, std::ios::binary | std::ios::in);
  std::filesystem::resize_file(path, FindElement(whole, kPictureKey, 255) + 100);
  EXPECT_EQ(LengthOf(*OpenSource(path.u16string())), stated);
}

}  // namespace
}  // namespace drevo::test
