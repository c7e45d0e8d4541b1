// How many samples of sound the frames of a DV file hold. Each frame states its own count in its audio source pack,
// and decoding from the start puts a frame's sound where the counts of all the frames before it end. In locked mode
// the counts follow a fixed sequence; consumer cameras in unlocked mode, and some encoders, write others.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/file.h"
#include "platform/sync/event.h"

namespace drevo {

/// The counts of a raw DV file, whose frames follow each other at the size of the first frame's system. Each frame's
/// pack is read once, with one small read, and only as far as a request needs; nothing is decoded. For one thread at
/// a time.
class DvSampleCounts {
 public:
  /// Nothing when `path` is not a local file that starts with a DV frame.
  static std::optional<DvSampleCounts> Open(std::u16string_view path);

  /// The samples of the frames before `frame`. Nothing when one of them cannot be read, as beyond the end of a file
  /// that is still being written, or when `abort` is set first; the reading goes on from there next time.
  std::optional<int64_t> SamplesBefore(int64_t frame, const CEvent& abort);

 private:
  DvSampleCounts(File file, int64_t frameBytes, std::array<int, 3> fewestSamples)
      : file_(std::move(file)), frameBytes_(frameBytes), fewestSamples_(fewestSamples) {}

  File file_;
  int64_t frameBytes_;
  /// Of a frame of the file's system, by the pack's code of the rate: 48, 44.1 and 32 kHz.
  std::array<int, 3> fewestSamples_;
  std::vector<int64_t> before_{0};  ///< The samples before each frame read so far, and after the last of them.
};

}  // namespace drevo
