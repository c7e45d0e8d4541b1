// An SCC side-car file: bursts of CEA-608 byte pairs in hexadecimal, each behind its time code.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/locked_map.h"
#include "core/time/timecode.h"
#include "drevo/result.h"

namespace drevo {

/// The time of a label at `rate` pictures a second (0 when unknown); -1 for an invalid one. Only drop-frame labels
/// count NTSC frames: all others are read as a clock.
Time TimecodeRecordTo100ns(const TimecodeRecord& timecode, double rate, DropMode drop = DropMode::kAuto);

/// Any thread may call.
class SccStore {
 public:
  struct Entry {
    Time time = 0;
    std::vector<uint8_t> pairs;
  };

  /// Both replace the entries. E_INVALIDARG, with nothing changed, without the header; kErrNothingOpen without entries.
  HRESULT LoadSccFile(std::u16string_view path, double rate);
  HRESULT Load(std::span<const uint8_t> file, double rate);
  bool HasEntries() const;

  /// Makes time 0 the moment of the source's first label, unless the file counts from zero.
  void SetStartTimecode(const TimecodeRecord& start);

  /// The next entry, if it lies before `time`. With `rewind`, the next is the first of the half second before.
  std::optional<Entry> GetDueSccEntry(bool rewind, Time time);

 private:
  mutable CRWLockedMap<Time, std::vector<uint8_t>> entries_;  ///< Its lock guards the rest too.
  double rate_ = 0;
  Time origin_ = 0;
};

}  // namespace drevo
