// How many samples FFmpeg decodes from the start of an Opus track of a Matroska file before each of its blocks.
// Decoding from the start joins every block on where the one before it ends, and the stamps, in milliseconds, cannot
// tell that to the sample. Where files were joined into one (mkvmerge's "a.mkv + b.mkv"), the last block of each part
// is cut short by its discard padding and the next part's blocks follow on from there, on a grid of their own: only
// the samples of the blocks before a block tell where it lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/file.h"
#include "platform/sync/event.h"

namespace drevo {

/// The blocks of one track, each found with one small read of its header and the first bytes of its packet, and only
/// as far as a request needs; nothing else is read. For one thread at a time.
class MatroskaSoundCounts {
 public:
  /// Nothing when `path` is not a local Matroska file. The track is that of the block whose data starts at `blockAt`,
  /// where FFmpeg's demuxer places a packet of it; `startSkip` is what the decoder drops from the track's first
  /// samples (Opus's pre-skip).
  static std::optional<MatroskaSoundCounts> Open(std::u16string_view path, int64_t blockAt, int64_t startSkip);

  /// The samples that decoding from the start gives before the packet whose block's data starts at `position`, where
  /// FFmpeg's demuxer places it, and that is the `lace`th of its block (from 0). Nothing where no block of the track
  /// starts there, where the blocks before it cannot all be counted (a packet that is not Opus, damage), or when
  /// `abort` is set first; the walk goes on from there next time.
  std::optional<int64_t> SamplesBefore(int64_t position, int lace, const CEvent& abort);

 private:
  MatroskaSoundCounts(File file, uint64_t track, int64_t startSkip)
      : file_(std::move(file)), track_(track), startSkip_(startSkip) {}

  /// Reads the next element; false at the end of the file, at damage or at a block that cannot be counted.
  bool ReadOn();
  /// Takes the block whose data of `size` bytes starts at `position` with `head`, its first bytes.
  bool TakeBlock(int64_t position, uint64_t size, std::span<const uint8_t> head, int64_t discardPadding);
  /// Counts the packet that starts with `head`, from the block whose data starts at `position`.
  bool TakePacket(int64_t position, std::span<const uint8_t> head);

  File file_;
  uint64_t track_;
  int64_t startSkip_;
  int64_t next_ = 0;  ///< Of the element after the last one read.
  bool ended_ = false;
  int64_t decoded_ = 0;  ///< What the blocks counted so far decode to.
  /// Where the block of each packet of the track starts, in order, and the samples decoded before the packet.
  std::vector<std::pair<int64_t, int64_t>> blocks_;
};

/// The samples of an Opus packet at 48 kHz, told by its first bytes; nothing where they do not tell.
std::optional<int> OpusPacketSamples(std::span<const uint8_t> packet);

}  // namespace drevo
