// An open and a probe of FFmpeg's demuxers while memory runs out, each allocation failing in turn: the holder answers
// AVERROR(ENOMEM), or what it opened is whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "support/clip.h"
#include "support/failing_allocations.h"

namespace drevo {
namespace {

using test::FailingAllocations;

constexpr int kFrames = 50;

/// FFmpeg's answer to `call` while allocations `first` to `first + count - 1` fail, or AVERROR(ENOMEM) where our own
/// look at the file threw for want of memory, which the module's interfaces answer E_OUTOFMEMORY for.
template <class Call>
int WhileFailing(uint64_t first, uint64_t count, Call&& call) {
  try {
    const FailingAllocations failing(first, count);
    return call();
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
}

/// The bytes of a file, read by FFmpeg through I/O of our own, whose allocations are made before any fails.
class BytesInput {
 public:
  explicit BytesInput(test::Bytes bytes) : bytes_(std::move(bytes)) {}
  BytesInput(const BytesInput&) = delete;
  BytesInput& operator=(const BytesInput&) = delete;
  ~BytesInput() {
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }

  /// Puts the I/O into the holder's fresh context.
  bool Into(AVFormatContextFFM& holder) {
    constexpr int kBufferBytes = 32768;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
    io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, Read, nullptr, Seek);
    if (holder.AllocContext() < 0 || !io_) return false;
    holder.Get()->pb = io_;
    holder.Get()->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
  }

 private:
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto& self = *static_cast<BytesInput*>(opaque);
    const size_t count = std::min<size_t>(size, self.bytes_.size() - self.at_);
    if (count == 0) return AVERROR_EOF;
    std::memcpy(buffer, self.bytes_.data() + self.at_, count);
    self.at_ += count;
    return static_cast<int>(count);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto& self = *static_cast<BytesInput*>(opaque);
    const auto size = static_cast<int64_t>(self.bytes_.size());
    if (whence == AVSEEK_SIZE) return size;
    const int64_t target = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? self.at_ + offset
                           : (whence & ~AVSEEK_FORCE) == SEEK_END ? size + offset
                                                                  : offset;
    if (target < 0 || target > size) return AVERROR(EINVAL);
    self.at_ = static_cast<size_t>(target);
    return target;
  }

  test::Bytes bytes_;
  size_t at_ = 0;
  AVIOContext* io_ = nullptr;
};

std::vector<int64_t> Numbers(int count) {
  std::vector<int64_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

class DemuxerUnderFailingAllocations : public testing::Test {
 protected:
  void SetUp() override {
    if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
    InitMediaLibrariesOnce();
  }

  ComPtr<AVFormatContextFFM> NewHolder() const { return AVFormatContextFFM::Create(std::make_shared<AbortFlag>()); }
};

/// The pictures' stamps, read with memory.
std::vector<int64_t> PictureStamps(AVFormatContextFFM& holder) {
  std::vector<int64_t> pictures;
  for (const AVPacketPtr packet(av_packet_alloc()); holder.ReadFrame(*packet, 0) >= 0; av_packet_unref(packet.get())) {
    if (packet->stream_index == 0) pictures.push_back(packet->pts);
  }
  return pictures;
}

struct ProbedClip {
  const char* name;
  test::ClipRecipe recipe;
  unsigned streams = 2;
};

class ProbeUnderFailingAllocations : public DemuxerUnderFailingAllocations,
                                     public testing::WithParamInterface<ProbedClip> {};

// The probe of raw DV reads its first frames, the first of which brings the stream of its sound: where memory for a
// packet or that stream runs out, FFmpeg goes on without them, and a frame would be missing from what it hands out.
// The probe of AAC in MOV opens a decoder whose transforms may find no memory, which it would go on to decode with.
// The probe of numbered pictures opens each of their files by name, which FFmpeg's own opening of a file did by
// closing its descriptor twice where one of its allocations failed.
TEST_P(ProbeUnderFailingAllocations, AnswersThatMemoryRanOutOrProbesWhole) {
  const std::u16string clip = test::MakeClip(GetParam().recipe).u16string();
  uint64_t allocations = 0;
  std::vector<int64_t> stamps;
  {
    const ComPtr<AVFormatContextFFM> holder = NewHolder();
    ASSERT_GE(OpenInputWithTimeout(*holder, clip, nullptr, {}, 0), 0);
    {
      const FailingAllocations counting(UINT64_MAX, 0);
      ASSERT_GE(holder->FindStreamInfoWithTimeout(nullptr, 0), 0);
      allocations = FailingAllocations::Counted();
    }
    stamps = PictureStamps(*holder);
    ASSERT_EQ(std::ssize(stamps), GetParam().recipe.frames);
  }
  int failures = 0;
  for (uint64_t failing = 0; failing < allocations; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " of " << allocations);
    const ComPtr<AVFormatContextFFM> holder = NewHolder();
    ASSERT_GE(OpenInputWithTimeout(*holder, clip, nullptr, {}, 0), 0);
    const int probed = WhileFailing(failing, 1, [&] { return holder->FindStreamInfoWithTimeout(nullptr, 0); });
    if (probed == AVERROR(ENOMEM)) {
      ++failures;
      continue;
    }
    ASSERT_GE(probed, 0);
    ASSERT_EQ(holder->Get()->nb_streams, GetParam().streams) << "a stream lost";
    ASSERT_EQ(PictureStamps(*holder), stamps) << "a frame lost";
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, ProbeUnderFailingAllocations,
    testing::Values(
        ProbedClip{"dv", {.name = "probe.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2}},
        ProbedClip{"aac_in_mov", {.name = "probe.mov", .options = "-c:v mjpeg", .frames = kFrames, .audioChannels = 2}},
        ProbedClip{"numbered_pictures", {.name = "%03d.png", .frames = 3, .width = 32, .height = 24}, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// FFmpeg's own opening of a local file closed its descriptor twice where one of its allocations failed, the second
// time through what it had freed: that allocation, and every other, fails in turn here.
TEST_F(DemuxerUnderFailingAllocations, TheOpenOfALocalFileAnswersThatMemoryRanOutOrOpensWhole) {
  const std::u16string clip =
      test::MakeClip({.name = "probe.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2})
          .u16string();
  uint64_t allocations = 0;
  {
    const ComPtr<AVFormatContextFFM> holder = NewHolder();
    const FailingAllocations counting(UINT64_MAX, 0);
    ASSERT_GE(OpenInputWithTimeout(*holder, clip, nullptr, {}, 0), 0);
    allocations = FailingAllocations::Counted();
  }
  int failures = 0;
  for (uint64_t failing = 0; failing < allocations; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " of " << allocations);
    const ComPtr<AVFormatContextFFM> holder = NewHolder();
    const int opened = WhileFailing(failing, 1, [&] { return OpenInputWithTimeout(*holder, clip, nullptr, {}, 0); });
    if (opened == AVERROR(ENOMEM)) {
      ++failures;
      continue;
    }
    ASSERT_GE(opened, 0);
    ASSERT_GE(holder->FindStreamInfoWithTimeout(nullptr, 0), 0);
    ASSERT_EQ(PictureStamps(*holder), Numbers(kFrames));
  }
  EXPECT_GT(failures, 0);
}

// An MOV file's index is read at its open: where memory for it runs out, FFmpeg opens the file with the samples
// listed so far.
TEST_F(DemuxerUnderFailingAllocations, AnOpenThatMemoryRanOutInAnswersSo) {
  const test::Bytes file = test::ReadBytes(
      test::MakeClip({.name = "open.mov", .options = "-c:v mjpeg", .frames = kFrames, .audioChannels = 2}));
  const auto open = [&](uint64_t failing, uint64_t count, ComPtr<AVFormatContextFFM>& holder) {
    holder = NewHolder();
    BytesInput input(file);
    if (!input.Into(*holder)) return AVERROR(EINVAL);
    const int opened = WhileFailing(failing, count, [&] { return holder->OpenAllocated("", nullptr, nullptr, 0); });
    const int entries = opened < 0 ? opened : avformat_index_get_entries_count(holder->Stream(0));
    holder->CloseInput();
    return entries;
  };
  ComPtr<AVFormatContextFFM> holder;
  ASSERT_EQ(open(UINT64_MAX, 0, holder), kFrames);
  const uint64_t allocations = FailingAllocations::Counted();
  int failures = 0;
  for (uint64_t failing = 0; failing < allocations; ++failing) {
    const int opened = open(failing, 1, holder);
    failures += opened == AVERROR(ENOMEM);
    EXPECT_TRUE(opened == AVERROR(ENOMEM) || opened == kFrames)
        << "allocation " << failing << " of " << allocations << ": " << opened;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace drevo
