// The end of a transport stream: whether the last packet that FFmpeg gives out of a stream is whole. A packet of a
// stream may leave its length open, so that only the start of the next one ends it, and at the end of the file FFmpeg
// hands out whatever it has. Where the file was cut inside it, a picture decoded from it shows parts of others.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace drevo {

/// How the transport packets of a file lie: 188 bytes, or 192 with a 4-byte time before each, or 204 with 16 bytes
/// of error correction after each.
struct TransportLayout {
  int stride = 188;
  int syncOffset = 0;  ///< Where the 188 bytes of a packet begin within its `stride`.
  /// Where the strides begin, counted modulo `stride` from the file's first byte: not 0 where the file was cut from a
  /// longer one at a byte inside a packet, which leaves a part of that packet before the first whole one.
  int phase = 0;
};

/// The layout of a file of `fileSize` bytes whose last bytes are `tail`. The file may begin inside a packet, and end
/// inside one, which was cut short; its whole packets end at `WholeEnd`.
std::optional<TransportLayout> LayoutOfEnd(std::span<const uint8_t> tail, int64_t fileSize);

/// Where the last whole packet of `layout` ends in a file of `fileSize` bytes.
inline int64_t WholeEnd(TransportLayout layout, int64_t fileSize) {
  return fileSize - ((fileSize - layout.phase) % layout.stride + layout.stride) % layout.stride;
}

/// Whether the packet of stream `pid` that begins in the transport packet whose first byte is at `start` ends before
/// the file does. `tail` holds the file's last bytes from `tailStart` on, a whole number of packets of `layout` that
/// reaches back to `start`. A packet that states its length is whole as far as this can tell: FFmpeg itself marks one
/// that falls short.
bool EndsInFile(std::span<const uint8_t> tail, int64_t tailStart, TransportLayout layout, int pid, int64_t start);

/// Whether the writer went on to another stream once the packet of stream `pid` that begins at `start` was done. A
/// writer that puts each packet of a stream into one run of transport packets, as FFmpeg's and GStreamer's muxers do,
/// goes on to another stream's only after the last of them; `tail`, whole packets of `layout` from `tailStart` to the
/// end of the file, must show that of the packets of `pid` before this one, and of one as long as it is so far. Where
/// bytes out of step, as of a damaged stretch, lie before `start`, only the packets behind them show it.
bool WriterWentOn(std::span<const uint8_t> tail, int64_t tailStart, TransportLayout layout, int pid, int64_t start);

/// Whether the count of the transport packets of stream `pid` breaks, from its packet that begins at `start` up to the
/// start of the second one after it, and only behind a packet whose transport packets all came and which ended whole:
/// where it does, the break is a join of two streams, and no loss. `bytes`, whole packets of `layout` from `bytesStart`
/// on, begin with the transport packet at `start`; where they end before the second packet after it starts, and are
/// not the end of the file (`toEnd`), more are needed, and there is no answer.
std::optional<bool> BreaksOnlyAtWholeEnds(std::span<const uint8_t> bytes, int64_t bytesStart, TransportLayout layout,
                                          int pid, int64_t start, bool toEnd);

}  // namespace drevo
