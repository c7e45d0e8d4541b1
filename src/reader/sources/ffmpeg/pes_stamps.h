// Finds the presentation stamps of one stream of a transport or program stream in the headers of its packets, without
// taking its pictures apart.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "decoders/bitstream/nal_units.h"

namespace drevo {

enum class PesCarrier { kTransport, kProgram };

/// Fed a transport or program stream in order, from anywhere in it, keeps the stamps of the packets of one stream that
/// carry one, in the order of the file: 33-bit stamps as they are, which may go round.
class PesStampReader {
 public:
  /// `stream` is the packet identifier of a transport stream's, or the stream id of a program stream's (0xe0 for its
  /// first video).
  PesStampReader(PesCarrier carrier, uint32_t stream) : carrier_(carrier), stream_(stream) {}

  /// `bytes` lie at `offset` in the file, and follow what was fed before wherever that left off. Answers how many of
  /// them it has used; the rest must come again in front of the next.
  size_t Feed(ByteSpan bytes, int64_t offset, bool atEnd);

  const std::vector<int64_t>& Stamps() const { return stamps_; }

 private:
  size_t FeedTransport(ByteSpan bytes, int64_t offset, bool atEnd);
  size_t FeedProgram(ByteSpan bytes, int64_t offset, bool atEnd);
  /// Of a packet's header from its start code on, cut short wherever.
  void Header(ByteSpan pes);

  PesCarrier carrier_;
  uint32_t stream_;
  std::optional<int64_t> next_;  ///< Where the next packet starts, once one has been found.
  size_t packetBytes_ = 0;       ///< Of a transport stream, with whatever comes in front of each packet's sync byte.
  std::vector<int64_t> stamps_;
};

}  // namespace drevo
