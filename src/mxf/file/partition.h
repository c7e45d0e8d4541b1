// Partitions, and the essence container that runs through them.
#pragma once

#include <optional>
#include <vector>

#include "mxf/klv/klv.h"

namespace drevo::mxf {

/// A partition pack, and where the parts of its partition lie: header metadata, index segments and essence.
struct CPartition {
  int64_t packLength = 0;  ///< Of the pack's value.
  int64_t lengthSize = 0;  ///< Of that length as it is coded.
  int64_t fillSize = 0;    ///< Of a fill item right behind the pack.
  int64_t endOffset = 0;

  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  uint32_t kagSize = 0;
  int64_t thisPartition = 0;
  int64_t previousPartition = 0;
  int64_t footerPartition = 0;
  int64_t headerByteCount = 0;
  int64_t indexByteCount = 0;
  uint32_t indexSid = 0;
  int64_t bodyOffset = 0;
  uint32_t bodySid = 0;
  UL operationalPattern{};
  std::vector<UL> essenceContainers;

  int64_t HeaderStart() const { return thisPartition + int64_t{sizeof(UL)} + lengthSize + packLength + fillSize; }
  int64_t IndexStart() const { return HeaderStart() + headerByteCount; }
  int64_t EssenceStart() const { return IndexStart() + indexByteCount; }
  bool IsFooter() const { return footerPartition == thisPartition; }

  /// Takes the fields of a pack's value. False when they do not fit it, or a file of `fileSize` bytes.
  template <std::endian kOrder>
  bool ParseValue(ByteReader<kOrder> value, int64_t fileSize);
};

/// Enough for a pack and the header of a fill item behind it.
inline constexpr int64_t kPartitionReadSize = 1024;

/// Reads the pack at `offset`, all but `endOffset`. `bytes` receives what was read, at most `readSize` bytes.
HRESULT ReadPartitionPack(CFileReader& file, int64_t offset, int64_t readSize, std::vector<uint8_t>& bytes,
                          CPartition& partition);

/// The essence container of one BodySID. Index tables count stream offsets in it as if it were in one piece.
class Body {
 public:
  /// A run of it within one partition.
  struct Extent {
    int64_t streamOffset = 0;
    int64_t start = 0;
    int64_t end = 0;

    int64_t Size() const { return end - start; }
  };

  Body() = default;
  Body(std::span<const CPartition> partitions, uint32_t bodySid);

  /// In file order; none is empty.
  const std::vector<Extent>& Extents() const { return extents_; }
  int64_t Size() const;
  /// From `streamOffset` to the end of its partition; nothing when no partition holds it.
  std::optional<Extent> Locate(int64_t streamOffset) const;

 private:
  std::vector<Extent> extents_;
};

}  // namespace drevo::mxf
