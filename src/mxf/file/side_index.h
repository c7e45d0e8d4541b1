// The side index file (".kvaf"): the partitions and the index summary of an MXF file, kept to spare later opens the
// search. Its numbers are little-endian. Nothing in it ties it to the file that it was made from.
#pragma once

#include "mxf/file/index_table.h"
#include "mxf/file/partition.h"

namespace drevo::mxf {

struct CSideIndexFile {
  /// Beside the media, or in `folder` when that is not empty.
  static std::u16string PathFor(std::u16string_view mediaPath, std::u16string_view folder);

  /// Nothing when the file is missing, damaged or of another version.
  static std::optional<CSideIndexFile> Read(std::u16string_view path, int64_t mediaSize);
  HRESULT Write(std::u16string_view path) const;

  std::vector<CPartition> partitions;
  CIndexTable::Summary summary;
  std::deque<SegmentRecord> records;
};

}  // namespace drevo::mxf
