// The two ways of framing NAL units: start codes in streams, and length prefixes with a header record in files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drevo {

using ByteSpan = std::span<const uint8_t>;

inline constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
inline constexpr uint8_t kShortStartCode[] = {0, 0, 1};

/// With either form.
bool BeginsWithStartCode(ByteSpan bytes);

/// Where the first 00 00 01 begins; the size when there is none.
size_t FindStartCode(ByteSpan bytes);

/// What follows each 00 00 01, up to the next. Bytes before the first are skipped, and so are empty units.
std::vector<ByteSpan> SplitAtStartCodes(ByteSpan bytes);

/// What an avcC or hvcC record tells. The units point into the record.
struct NalConfiguration {
  size_t lengthSize = 0;  ///< Of the prefix of each unit in a packet: 1 to 4 bytes.
  std::vector<ByteSpan> parameterSets;
  bool hasEveryKind = false;  ///< No list of parameter sets is empty.
};

/// Nothing when a count or a unit lies beyond the record.
std::optional<NalConfiguration> ParseAvcC(ByteSpan record);
std::optional<NalConfiguration> ParseHvcC(ByteSpan record);

/// Cuts the packets of one stream into units, however they are framed.
class NalSplitter {
 public:
  /// With a `lengthSize` of 0, packets have start codes, or else a prefix whose size is guessed.
  explicit NalSplitter(size_t lengthSize = 0) : lengthSize_(lengthSize), guesses_(lengthSize == 0) {}

  /// From a length that overruns the packet on, the rest is searched for start codes.
  std::vector<ByteSpan> Split(ByteSpan packet);

 private:
  size_t lengthSize_;
  bool guesses_;
};

/// What an H.264 packet shows of itself without being decoded.
struct H264PacketLook {
  /// Its units fill it, and none holds three bytes that the coding never writes, such as the zeros of a lost stretch.
  bool isWhole = false;
  /// Later pictures may refer to it; so they may when it is not whole, as nothing tells.
  bool isReference = true;
  bool isInstantRefresh = false;  ///< It holds a slice of an IDR picture.
};

/// `lengthSize` as for `NalSplitter`, but 0 means start codes alone.
H264PacketLook LookAtH264Packet(ByteSpan packet, size_t lengthSize);

/// A copy with each 00 00 03 reduced to 00 00.
std::vector<uint8_t> RemoveEmulationPrevention(ByteSpan unit);

}  // namespace drevo
