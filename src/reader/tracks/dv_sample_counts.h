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

/// The counts of the DV frames of a file, each frame's pack read once, with one small read, and only as far as a
/// request needs; nothing is decoded. For one thread at a time.
class DvSampleCounts {
 public:
  enum class Container {
    kRaw,  ///< Frames follow each other at the size of the first frame's system.
    kAvi,  ///< The frames are the chunks of stream 0, in the order of the file, with the sound inside them.
  };

  /// Nothing when `path` is not a local file of that kind whose first frame is DV.
  static std::optional<DvSampleCounts> Open(std::u16string_view path, Container container);

  /// The samples of the frames before `frame`. Nothing when one of them cannot be read, as beyond the end of a file
  /// that is still being written, or when `abort` is set first; the reading goes on from there next time.
  std::optional<int64_t> SamplesBefore(int64_t frame, const CEvent& abort);

 private:
  /// Where a frame lies, and where to look for the one after it.
  struct Place {
    std::optional<int64_t> frame;  ///< Nothing for a chunk that holds no frame, as AVI writes for one dropped.
    int64_t next = 0;
  };

  DvSampleCounts(File file, Container container) : file_(std::move(file)), container_(container) {}

  /// The next frame from `from` on; nothing where the file ends before it.
  std::optional<Place> FindFrame(int64_t from) const;
  /// The samples that the frame at `frame` holds; nothing where its pack is missing.
  std::optional<int> ReadCount(int64_t frame) const;

  File file_;
  Container container_;
  int64_t frameBytes_ = 0;  ///< Of the system of the first frame.
  /// Of a frame of that system, by the pack's code of the rate: 48, 44.1 and 32 kHz.
  std::array<int, 3> fewestSamples_{};
  int64_t next_ = 0;                ///< Where the frame after the last one read is looked for.
  std::vector<int64_t> before_{0};  ///< The samples before each frame read so far, and after the last of them.
};

}  // namespace drevo
