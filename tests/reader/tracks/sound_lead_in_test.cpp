#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "reader/tracks/audio_decoder.h"
#include "reader/tracks/block_grid.h"
#include "support/clip.h"
#include "support/demuxed.h"

namespace drevo::test {
namespace {

/// One step of 16-bit sound, which a decoder that carries its rounding on from block to block may move a sample by.
constexpr double kStep = 1.0 / 32768;

/// The samples of the first channel of each block, joined in the order of their starts, at full scale 1.
std::vector<double> FirstChannelOf(const DecodedFrames& blocks) {
  std::vector<double> samples;
  for (const ComPtr<MFrameFFM>& decoded : blocks) {
    const AVFrame& block = decoded->Av();
    const auto format = static_cast<AVSampleFormat>(block.format);
    const int step = av_sample_fmt_is_planar(format) ? 1 : block.ch_layout.nb_channels;
    for (int i = 0; i < block.nb_samples; ++i) {
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16:
          samples.push_back(reinterpret_cast<const int16_t*>(block.data[0])[i * step] / 32768.0);
          break;
        case AV_SAMPLE_FMT_FLT: samples.push_back(reinterpret_cast<const float*>(block.data[0])[i * step]); break;
        default: ADD_FAILURE() << "no such sample format in this test: " << format; return {};
      }
    }
  }
  return samples;
}

/// What a fresh decoder gives for the packets from `first` on, `count` of them.
DecodedFrames DecodeFrom(const DemuxedStream& stream, size_t first, size_t count) {
  const ComPtr<MAudioDecoder> track = MAudioDecoder::Create();
  EXPECT_EQ(track->Open(stream.source, stream.index, nullptr, 0), S_OK);
  return Feed(*track->GetDecoder(), std::span(stream.packets).subspan(first, count));
}

// The truth is the stream decoded from its start. A decoder that starts at any block gives every sample as the truth
// has it, within a step, from the lead-in on; and not before, or a lead-in of nothing would do.
TEST(SoundLeadIn, IsWhatTheDecoderNeedsBeforeItsFirstRightSample) {
  constexpr size_t kBlocks = 4;
  const std::tuple<const char*, const char*> cases[] = {
      {"lead_in.mp2", "mp2"},
      {"lead_in.aac", "aac -aac_pns 0"},
  };
  for (const auto& [name, codec] : cases) {
    const Path clip = MakeClip({.name = name, .options = std::string("-c:a ") + codec, .width = 0, .audioChannels = 2});
    const DemuxedStream stream = Demux(clip, AVMEDIA_TYPE_AUDIO);
    const AVCodecParameters& parameters = *stream.Stream().codecpar;
    const int64_t leadIn = av_rescale_rnd(SoundLeadIn(parameters), parameters.sample_rate, kSecond, AV_ROUND_UP);
    const DecodedFrames all = DecodeFrom(stream, 0, stream.packets.size());
    ASSERT_GT(all.size(), 20u) << name;
    const std::vector<double> truth = FirstChannelOf(all);
    // Where each block lies in the truth, by its start.
    std::map<Time, size_t> offsets;
    for (size_t i = 0, offset = 0; i < all.size(); offset += all[i++]->Av().nb_samples)
      offsets[all[i]->Av().pts] = offset;

    for (size_t first = 3; first + kBlocks < stream.packets.size(); first += 3) {
      const DecodedFrames blocks = DecodeFrom(stream, first, kBlocks);
      ASSERT_FALSE(blocks.empty()) << name;
      const std::vector<double> cold = FirstChannelOf(blocks);
      ASSERT_TRUE(offsets.contains(blocks.front()->Av().pts)) << name << " block " << first;
      const size_t offset = offsets.at(blocks.front()->Av().pts);
      ASSERT_LE(offset + cold.size(), truth.size()) << name;
      size_t settled = 0;
      for (size_t i = 0; i < cold.size(); ++i) {
        if (std::abs(cold[i] - truth[offset + i]) > kStep) settled = i + 1;
      }
      EXPECT_GT(settled, 0u) << name << " block " << first;
      EXPECT_LE(static_cast<int64_t>(settled), leadIn) << name << " block " << first;
    }
  }
}

}  // namespace
}  // namespace drevo::test
