// Tests on the software adapter. Each starts with all of it present, and must give back all that it takes.
#pragma once

#include <algorithm>
#include <cstring>

#include "gpu_double/gpu.h"
#include "support/clip.h"
#include "support/demuxed.h"

namespace drevo::test {

class OnGpu : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Gpu& gpu = TheGpu();
};

/// 40 frames of H.264 with B pyramids in open groups of 12; `options` come after those.
Path H264Clip(const std::string& name = "clip.mp4", const std::string& options = "", int width = 160);

/// Lets the adapter's VA-API face decode the slices of this stream.
void TeachHeader(const DemuxedStream& stream);

/// The records of VA-API, which the adapter keeps as bytes.
template <class Record>
Record RecordOf(const GpuBytes& bytes) {
  Record record = {};
  EXPECT_EQ(bytes.size(), sizeof record);
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

/// What FFmpeg's own decoder submits to the adapter for these packets.
std::vector<VaPicture> SubmittedByFFmpeg(const DemuxedStream& stream, DecodedFrames* frames = nullptr);

}  // namespace drevo::test
