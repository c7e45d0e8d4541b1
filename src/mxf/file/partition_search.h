// Finding all partitions of a file, and with them its index segments.
#pragma once

#include "mxf/file/index_table.h"
#include "mxf/file/partition.h"
#include "mxf/file/scan_limit.h"

namespace drevo::mxf {

/// The list of partitions at the end of a finished file.
struct CRandomIndexPack {
  /// S_FALSE when the file has none.
  HRESULT Read(CFileReader& file);

  std::vector<int64_t> offsets;
  int64_t start = 0;  ///< Of the pack itself.
};

/// Asks the random index pack; without one it follows the links back from the footer; failing that, from the last
/// partition that a scan of the file meets. `header` is the first partition. The segments of `indexSid` go to `index`,
/// and the headers that a scan reads to `scanned`.
HRESULT FindPartitions(CFileReader& file, const CPartition& header, uint32_t indexSid, const ScanLimit& limit,
                       std::vector<CPartition>& partitions, CIndexTable& index, KlvHeaderMemo& scanned);

}  // namespace drevo::mxf
