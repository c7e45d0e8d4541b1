#include "decoders/ffmpeg/thread_turns.h"

#include <algorithm>
#include <array>
#include <new>

#include "decoders/bitstream/nal_units.h"

namespace drevo {
namespace {

constexpr std::array<uint8_t, 1> kEndOfSequence = {0x0a};
/// Of any kind of picture; the last bit ends the unit.
constexpr std::array<uint8_t, 2> kDelimiter = {0x09, 0xf0};
/// HEVC's, with their two bytes of header: of the base layer, and a delimiter of pictures of any kind.
constexpr std::array<uint8_t, 2> kHevcEndOfSequence = {0x48, 0x01};
constexpr std::array<uint8_t, 3> kHevcDelimiter = {0x46, 0x01, 0x50};

/// Of HEVC's configuration record: 0 where the packets have start codes.
size_t HevcLengthSizeOf(const AVCodecContext& context) {
  constexpr int kLengthSizeAt = 21;
  if (context.extradata_size <= kLengthSizeAt || context.extradata[0] != 1) return 0;
  return (context.extradata[kLengthSizeAt] & 0x03) + 1;
}

AVPacketPtr MakeUnit(ByteSpan unit, size_t lengthSize) {
  AVPacketPtr packet = MakeAVPacket();
  const size_t prefix = lengthSize == 0 ? std::size(kStartCode) : lengthSize;
  if (av_new_packet(packet.get(), static_cast<int>(prefix + unit.size())) < 0) throw std::bad_alloc();
  if (lengthSize == 0) {
    std::ranges::copy(kStartCode, packet->data);
  } else {
    for (size_t i = 0; i < prefix; ++i) packet->data[i] = static_cast<uint8_t>(unit.size() >> (8 * (prefix - 1 - i)));
  }
  std::ranges::copy(unit, packet->data + prefix);
  return packet;
}

}  // namespace

ThreadTurns ThreadTurns::Of(const AVCodecContext& context, size_t unitLengthSize) {
  ThreadTurns turns;
  if (context.active_thread_type != FF_THREAD_FRAME) return turns;
  if (context.codec_id == AV_CODEC_ID_H264) {
    turns.endOfSequence_ = MakeUnit(kEndOfSequence, unitLengthSize);
    turns.delimiter_ = MakeUnit(kDelimiter, unitLengthSize);
    turns.drainsByUnits_ = true;
  } else if (context.codec_id == AV_CODEC_ID_HEVC) {
    const size_t lengthSize = HevcLengthSizeOf(context);
    turns.endOfSequence_ = MakeUnit(kHevcEndOfSequence, lengthSize);
    turns.delimiter_ = MakeUnit(kHevcDelimiter, lengthSize);
  } else {
    return turns;
  }
  turns.threads_ = context.thread_count;
  return turns;
}

}  // namespace drevo
