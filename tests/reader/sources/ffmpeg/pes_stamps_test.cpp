// The stamps of a stream's packets found in the headers of a transport or program stream, against FFmpeg's reading.

#include "reader/sources/ffmpeg/pes_stamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

struct StampedClip {
  const char* name;
  PesCarrier carrier;
  uint32_t stream;  ///< The transport stream's packet identifier, or the program stream's stream id.
  Path (*make)();
};

const std::string kPictures =
    "-f lavfi -i testsrc2=s=160x96:r=25 -f lavfi -i anoisesrc=c=pink:r=48000:a=0.3:seed=1 -t 3 ";

const StampedClip kClips[] = {
    {"ts_h264_with_b_pictures", PesCarrier::kTransport, 0x100,
     [] { return MakeWithFfmpeg("stamps.ts", kPictures + "-c:v libx264 -g 12 -bf 2 -c:a aac"); }},
    {"m2ts_with_time_codes", PesCarrier::kTransport, 0x1011,
     [] { return MakeWithFfmpeg("stamps.m2ts", kPictures + "-c:v libx264 -g 12 -bf 2 -c:a ac3"); }},
    {"ps_mpeg1", PesCarrier::kProgram, 0xe0,
     [] { return MakeWithFfmpeg("stamps.mpg", kPictures + "-c:v mpeg1video -g 12 -bf 2 -c:a mp2 -f mpeg"); }},
    {"ps_mpeg2_dvd", PesCarrier::kProgram, 0xe0,
     [] { return MakeWithFfmpeg("stamps.vob", kPictures + "-c:v mpeg2video -g 12 -bf 2 -c:a ac3 -f dvd"); }},
    // ffmpeg gives H.264 the stream id of the third video.
    {"ps_h264", PesCarrier::kProgram, 0xe2,
     [] { return MakeWithFfmpeg("stamps_h264.mpg", kPictures + "-c:v libx264 -g 12 -bf 2 -c:a mp2 -f mpeg"); }},
};

class PesStamps : public testing::TestWithParam<StampedClip> {};

/// Every stamp of the stream, in the order of the file, whatever pieces the bytes come in.
TEST_P(PesStamps, AreThoseOfTheStreamsPacketsInTheirOrder) {
  const Path clip = GetParam().make();
  std::vector<int64_t> wanted;
  std::istringstream lines(CommandOutput("ffprobe -v error -select_streams v:0 -of csv=p=0 -show_entries packet=pts " +
                                         Quote(clip.string())));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) wanted.push_back(std::stoll(line));
  }
  ASSERT_GT(wanted.size(), 20U);
  std::ifstream file(clip, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  for (const size_t piece : {bytes.size(), size_t{65536}, size_t{1000}}) {
    SCOPED_TRACE(testing::Message() << "in pieces of " << piece);
    PesStampReader reader(GetParam().carrier, GetParam().stream);
    std::vector<uint8_t> kept;
    int64_t offset = 0;
    for (size_t from = 0; from < bytes.size() || !kept.empty();) {
      const size_t taken = std::min(piece, bytes.size() - from);
      kept.insert(kept.end(), bytes.begin() + static_cast<ptrdiff_t>(from),
                  bytes.begin() + static_cast<ptrdiff_t>(from + taken));
      from += taken;
      const bool atEnd = from == bytes.size();
      const size_t used = reader.Feed(kept, offset, atEnd);
      if (atEnd) break;
      kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(used));
      offset += static_cast<int64_t>(used);
    }
    if (GetParam().carrier == PesCarrier::kTransport) {
      EXPECT_EQ(reader.Stamps(), wanted);
      continue;
    }
    // A program stream stamps only the first picture that begins in each of its packets, and FFmpeg stamps the rest.
    const std::vector<int64_t>& found = reader.Stamps();
    EXPECT_GE(found.size() * 3, wanted.size());
    auto next = wanted.begin();
    for (const int64_t stamp : found) {
      next = std::find(next, wanted.end(), stamp);
      ASSERT_NE(next, wanted.end()) << "stamp " << stamp << " out of FFmpeg's, or out of their order";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PesStamps, testing::ValuesIn(kClips),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace drevo::test
