// Feeds a clip to a decoder without a splitter. For test programs that link the decoders.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "decoders/decoder_base.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "support/scratch.h"

namespace drevo::test {

using Packets = std::vector<ComPtr<MPacket>>;
using DecodedFrames = std::vector<ComPtr<MFrameFFM>>;

struct DemuxedStream {
  AVStream& Stream() const { return *source->Stream(index); }

  ComPtr<AVFormatContextFFM> source;
  int index = -1;
  Packets packets;  ///< With their description, and numbered from 0.
};

/// The main stream of a kind, read to its end.
inline DemuxedStream Demux(const Path& file, AVMediaType type = AVMEDIA_TYPE_VIDEO) {
  InitMediaLibrariesOnce();
  DemuxedStream stream{AVFormatContextFFM::Create()};
  AVFormatContextFFM& source = *stream.source;
  if (OpenFormatInput(source, file.u16string(), nullptr, {}) >= 0 &&
      source.FindStreamInfoWithTimeout(nullptr, 0) >= 0) {
    stream.index = av_find_best_stream(source.Get(), type, -1, -1, nullptr, 0);
  }
  if (stream.index < 0) throw std::runtime_error("no such stream in " + file.string());

  for (auto packet = MPacket::Create(); av_read_frame(source.Get(), &packet->Av()) >= 0; packet = MPacket::Create()) {
    if (packet->StreamIndex() != stream.index) continue;
    packet->SetStreamInfo(source);
    packet->sequence = static_cast<int32_t>(stream.packets.size());
    stream.packets.push_back(packet);
  }
  return stream;
}

/// The frames that come out while the packets go in. A failure fails the test.
inline DecodedFrames Feed(MDecoderBase& decoder, std::span<const ComPtr<MPacket>> packets) {
  DecodedFrames frames;
  for (const ComPtr<MPacket>& packet : packets) {
    for (HRESULT result = kErrTryAgain; result == kErrTryAgain;) {
      ComPtr<MFrameFFM> frame;
      result = decoder.Decode(packet, frame);
      EXPECT_TRUE(frame ? result == S_OK || result == kErrTryAgain : result == S_FALSE) << std::hex << result;
      if (frame) frames.push_back(frame);
    }
  }
  return frames;
}

/// The same, followed by what a video decoder has held back.
inline DecodedFrames DecodeAll(MDecoderBase& decoder, std::span<const ComPtr<MPacket>> packets) {
  DecodedFrames frames = Feed(decoder, packets);
  if (!decoder.IsVideo()) return frames;
  ComPtr<MFrameFFM> frame;
  HRESULT result = S_OK;
  while ((result = decoder.Decode(MPacket::Create(), frame)) == S_OK) frames.push_back(frame);
  EXPECT_EQ(result, kErrEndOfStream);
  return frames;
}

/// The planes of each picture without padding, as `ffmpeg -f rawvideo` writes them.
inline Bytes PixelsOf(const DecodedFrames& frames) {
  Bytes pixels;
  for (const ComPtr<MFrameFFM>& frame : frames) {
    const AVFrame& picture = frame->Av();
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const int size = av_image_get_buffer_size(format, picture.width, picture.height, 1);
    pixels.resize(pixels.size() + size);
    av_image_copy_to_buffer(&pixels[pixels.size() - size], size, picture.data, picture.linesize, format, picture.width,
                            picture.height, 1);
  }
  return pixels;
}

inline std::vector<Time> StartsOf(const DecodedFrames& frames) {
  std::vector<Time> starts;
  for (const ComPtr<MFrameFFM>& frame : frames) starts.push_back(frame->Av().pts);
  return starts;
}

}  // namespace drevo::test
