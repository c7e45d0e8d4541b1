// Key, length, value: the coding of everything in an MXF file.
#pragma once

#include <optional>
#include <vector>

#include "core/byte_reader.h"
#include "mxf/klv/file_reader.h"
#include "mxf/klv/ul.h"

namespace drevo::mxf {

/// No length or offset that is taken from a file exceeds this, so a few of them can be added without overflow.
inline constexpr int64_t kMaxFileOffset = int64_t{1} << 56;

struct KlvHeader {
  UL key{};
  int64_t length = 0;
  int64_t headerSize = 0;  ///< Of the key and the coded length.

  int64_t TotalSize() const { return headerSize + length; }
};

struct Klv {
  UL key{};
  ByteView value;
};

// Each of these takes what it reads from the cursor, and gives nothing for bytes that are malformed or cut short.

std::optional<int64_t> ParseBERLength(BigEndianReader& bytes);
/// The value need not be there.
std::optional<KlvHeader> ParseKlvHeader(BigEndianReader& bytes);
/// The next KLV that is not a fill item.
std::optional<Klv> ParseKlv(BigEndianReader& bytes);

/// kErrEndOfFile when the file ends within the header, E_FAIL when there is none at `offset`.
HRESULT ReadKlvHeader(CFileReader& file, int64_t offset, KlvHeader& header);

/// The headers that one walk through a file read, so that a walk over the same bytes after it need not read them
/// again: a file without an index is walked to find its partitions, and then to index its essence.
class KlvHeaderMemo {
 public:
  /// In the order of their offsets. Beyond a few tens of thousands, headers are no longer kept.
  void Remember(int64_t offset, const KlvHeader& header);
  /// As `ReadKlvHeader`, without reading a header that is remembered.
  HRESULT Read(CFileReader& file, int64_t offset, KlvHeader& header) const;

 private:
  std::vector<std::pair<int64_t, KlvHeader>> headers_;
};

/// The offset of the first SMPTE key among the `range` bytes from `offset` on.
std::optional<int64_t> FindFirstKey(CFileReader& file, int64_t offset, int64_t range);

}  // namespace drevo::mxf
