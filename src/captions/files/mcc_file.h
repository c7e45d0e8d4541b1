// An MCC side-car file: ancillary packets, normally one CDP for each frame, in a compressed hexadecimal notation.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/locked_map.h"
#include "core/time/timecode.h"
#include "drevo/result.h"

namespace drevo {

/// Any thread may call.
class MCCReader {
 public:
  /// How far from its own frame an entry is still handed out, in frames.
  static constexpr int kTolerance = 16;

  /// The bytes that a line's payload stands for.
  static std::vector<uint8_t> DecodePayload(std::string_view text);

  /// Both replace the entries. E_INVALIDARG, with nothing changed, without the header; kErrNothingOpen without entries.
  HRESULT LoadMCC(std::u16string_view path);
  HRESULT Load(std::span<const uint8_t> file);
  bool HasEntries() const;

  /// Makes frame 0 that of the source's first label, unless the file counts from zero.
  void SetStartTimecode(const TimecodeRecord& start);

  /// The ancillary packet of the next entry, if that is less than `tolerance` frames from `frame`; else no bytes.
  /// With `rewind`, the next is the first at or after `frame`.
  std::vector<uint8_t> GetEntryByFrame(bool rewind, int64_t frame, int tolerance = kTolerance);

 private:
  /// How the file's labels count.
  struct Counting {
    double rate = 0;
    DropMode drop = DropMode::kAuto;
  };

  static Counting ReadCounting(std::string_view text);

  /// The first packet of each frame. Its lock guards the rest too.
  mutable CRWLockedMap<int64_t, std::vector<uint8_t>> entries_;
  Counting counting_;
  int64_t origin_ = 0;
};

}  // namespace drevo
