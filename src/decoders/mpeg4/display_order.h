// Where the MPEG-4 part 2 pictures given to a decoder show, told by the times in their headers where their stamps do
// not.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "decoders/bitstream/nal_units.h"
#include "media/ffmpeg/api.h"

namespace drevo::mpeg4 {

/// As for MPEG-2 (decoders/mpeg2/display_order.h), a drain gives out the last reference picture with no stamp, and an
/// AVI stamps only the pictures that show as they are decoded. Each picture's header tells when it shows, in ticks of a
/// clock that the object layer's header names, which a picture of known start puts on the stream's time line.
class DisplayOrder {
 public:
  void Reset() { *this = {}; }
  /// Each picture packet as it goes to the decoder, with its stamps in the stream's time base; `header` holds what
  /// the container keeps apart from the packets, which may hold the object layer's header.
  void Note(ByteSpan header, ByteSpan packet, int64_t stamp, int64_t decodingStamp);

  /// The start of the last reference picture noted, in `timeBase`, that of the stamps; nothing when no picture since
  /// the reset has a start that is known.
  std::optional<int64_t> LastReferenceStart(AVRational timeBase) const;

 private:
  void ReadObjectLayer(ByteSpan bytes);
  /// A picture's header, with the stamps of its packet, or none for a picture after the first in a packet.
  void NotePlane(ByteSpan bytes, std::pair<int64_t, int64_t> stamps);
  struct Stamped {
    int64_t time;  ///< In ticks.
    int64_t stamp;
  };

  uint32_t ticksPerSecond_ = 0;  ///< Of the object layer's clock; 0 before its header.
  int timeBits_ = 0;
  int64_t seconds_ = 0;               ///< The whole seconds of the last reference picture.
  int64_t lastSeconds_ = 0;           ///< Those of the reference picture before it.
  std::optional<int64_t> reference_;  ///< The time of the last reference picture.
  std::optional<Stamped> stamped_;    ///< The latest picture noted whose start is known.
};

}  // namespace drevo::mpeg4
