// The ".idx" file in which the writer of a recording lists every packet that it appends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file.h"

namespace drevo {

/// Times are in the time base of the stream in the header file.
struct IndexEntry {
  static constexpr size_t kBytes = 40;

  uint64_t offset = 0;  ///< Of the packet in the data file.
  int64_t pts = 0;
  int64_t dts = 0;
  int32_t size = 0;
  int32_t number = 0;         ///< Within its stream, from 0.
  int16_t groupPosition = 0;  ///< 1 for a key packet, 2 for the stream's next one, and so on.
  int16_t stream = -1;        ///< Negative in an entry that readers skip.
  uint32_t duration = 0;
  bool isKey = false;
};

/// "clip.ts" has the header file "clip.hdr.ts" and the index "clip.ts.idx".
std::u16string HeaderPathOf(std::u16string_view dataPath);
std::u16string IndexPathOf(std::u16string_view dataPath);

/// Every call looks at the file as it is at that moment. Thread-safe once it is open.
class PacketIndexFile {
 public:
  /// kErrBadIndexFile for a file that is no index.
  HRESULT Open(std::u16string_view path);

  /// The entries that have been written in full.
  int64_t Count() const;
  /// Up to `count` entries from `first` on.
  std::vector<IndexEntry> Read(int64_t first, size_t count) const;
  std::optional<IndexEntry> At(int64_t index) const;

  /// The index of the last key entry of `stream` that shows by `time` and lies before `end`; 0 when there is none.
  int64_t FindKeyEntry(int stream, int64_t time, int64_t end) const;

 private:
  /// The end of the entries of `stream` before `end` that are decoded by `time`.
  int64_t EndOfDecodedBy(int stream, int64_t time, int64_t end) const;

  File file_;
  int64_t firstEntry_ = 0;
};

}  // namespace drevo
