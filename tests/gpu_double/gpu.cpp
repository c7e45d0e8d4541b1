/*
 * Keeps the books of the software adapter and decodes with FFmpeg in place of hardware. Breaches
 * and live objects are entered under one lock in a single shared record. SoftDecoder takes packets
 * and gathers finished pictures in `shown`, and Nv12Memory lays a picture out as an adapter would,
 * with padded rows.
 */
#include <algorithm>

#include "gpu_double/internals.h"

namespace drevo::test {
namespace {

std::mutex booksLock;

// Wants two or more zeros and then a one: 0 0 1 and 0 0 0 1 pass, while 0 1, zeros alone and empty
// data do not.
bool BeginsWithStartCode(std::span<const uint8_t> bytes) {
  const auto first = std::ranges::find_if(bytes, [](uint8_t byte) { return byte != 0; });
  return first != bytes.end() && *first == 1 && first - bytes.begin() >= 2;
}

}  // namespace

Gpu& TheGpu() {
  static Gpu gpu;
  return gpu;
}

bool Require(bool holds, const char* what) {
  const std::scoped_lock lock(booksLock);
  if (!holds) TheGpu().violations.push_back(what);
  return holds;
}

Counted::Counted() {
  const std::scoped_lock lock(booksLock);
  ++TheGpu().liveObjects;
}

Counted::~Counted() {
  const std::scoped_lock lock(booksLock);
  --TheGpu().liveObjects;
}

// Rows are at least 64 bytes longer than the width, so code that takes the width for the pitch
// reads a wrong picture. A width of 160 gives a pitch of 256; with a height of 128 and no rows
// between, chroma starts at 32768.
Nv12Memory::Nv12Memory(int width, int height, int rowsBetweenPlanes)
    : width(width),
      height(height),
      pitch(FFALIGN(width, 64) + 64),
      chromaOffset(pitch * (height + rowsBetweenPlanes)),
      bytes(chromaOffset + pitch * ((height + 1) / 2), kPoison) {}

void Nv12Memory::Fill(const AVFrame& picture) {
  WriteNv12(picture, bytes.data(), &bytes[chromaOffset], pitch, width, height);
}

void WriteNv12(const AVFrame& picture, uint8_t* luma, uint8_t* chroma, int pitch, int width, int height) {
  width = std::min(width, picture.width);
  height = std::min(height, picture.height);
  av_image_copy_plane(luma, pitch, picture.data[0], picture.linesize[0], width, height);
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < FFALIGN(width, 2); ++x) {
      // Even bytes come from plane 1 and odd ones from plane 2: byte 5 is sample 2 of plane 2.
      chroma[y * pitch + x] = picture.data[1 + x % 2][y * picture.linesize[1] + x / 2];
    }
  }
}

SoftDecoder::SoftDecoder(AVCodecID codec) { Open(codec); }

void SoftDecoder::Open(AVCodecID codec) {
  context_ = MakeCodecContext(avcodec_find_decoder(codec));
  // The context keeps this object's address for the callback, so the object must stay where it is
  // while open.
  context_->opaque = this;
  context_->get_buffer2 = [](AVCodecContext* context, AVFrame* frame, int flags) {
    const int result = avcodec_default_get_buffer2(context, frame, flags);
    // Buffers are asked for in decoding order, unlike `shown`; the clone shares the pixels that
    // are decoded into it afterwards.
    static_cast<SoftDecoder*>(context->opaque)->lastDecoded.reset(av_frame_clone(frame));
    return result;
  };
  Require(avcodec_open2(context_.get(), nullptr, nullptr) == 0, "no software decoder");
}

void SoftDecoder::Send(std::span<const uint8_t> bytes, int64_t pts) {
  const bool hasStartCodes = context_->codec_id != AV_CODEC_ID_VP8 && context_->codec_id != AV_CODEC_ID_VP9;
  if (hasStartCodes && !Require(BeginsWithStartCode(bytes), "data without a start code")) return;
  const AVPacketPtr packet = MakeAVPacket();
  // Allocates the padding behind the data that FFmpeg's decoders require.
  av_new_packet(packet.get(), static_cast<int>(bytes.size()));
  std::ranges::copy(bytes, packet->data);
  packet->pts = pts;
  avcodec_send_packet(context_.get(), packet.get());
  Receive();
}

void SoftDecoder::End() {
  context_->flags |=
      AV_CODEC_FLAG_OUTPUT_CORRUPT;  // Or FFmpeg drops the pictures behind a last open group's key frame.
  avcodec_send_packet(context_.get(), nullptr);
  Receive();
  // A drained context takes no more packets, so a new one is opened for what follows.
  Open(context_->codec_id);
}

void SoftDecoder::Receive() {
  for (auto frame = MakeAVFrame(); avcodec_receive_frame(context_.get(), frame.get()) == 0; frame = MakeAVFrame()) {
    shown.push_back(std::move(frame));
  }
}

}  // namespace drevo::test
