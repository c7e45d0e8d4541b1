// Where a transport stream lost a stretch of its bytes between two pictures: the first picture behind it refers to
// pictures that were lost.
#pragma once

#include <cstdint>

#include "media/ffmpeg/api.h"
#include "media/ffmpeg/container.h"

namespace drevo {

/// Whether FFmpeg's mark of damage on `packet`, just read from the local transport stream of `context`, of `stream`,
/// tells of no loss but of a join, as of two files put end to end: the count of the stream's transport packets starts
/// again behind a packet of the stream that came whole. Reads the file.
bool IsMarkOfWholeJoin(AVFormatContext& context, const ContainerFacts& container, const AVPacket& packet,
                       const AVStream& stream);

/// Follows the picture packets of a transport stream as they are read, and marks as damaged the first one behind a
/// stretch that was lost (`AV_PKT_FLAG_CORRUPT`).
class LostStretchMark {
 public:
  /// Of a packet just read from a source of `container`, of `stream`. `uneven` where that stream's pictures go at no
  /// steady rate. `markOfJoin` where FFmpeg's mark on it is that of a join (`IsMarkOfWholeJoin`), which is taken off;
  /// the count of the stream's packets still broke there, and a picture behind the join is judged as behind a break.
  void Follow(const ContainerFacts& container, const AVStream& stream, AVPacket& packet, bool uneven,
              bool markOfJoin = false);
  /// After a seek.
  void Forget() { last_ = {}; }

 private:
  struct Picture {
    int stream = -1;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t position = -1;  ///< In the file's bytes.
    int size = 0;
    bool damaged = false;  ///< FFmpeg marked it: the count of its stream's packets broke off within or behind it.
    /// FFmpeg marked the one before it, which a parser that cuts the stream into pictures anew gives the mark of the
    /// packet in which this one starts: the count broke off within or behind this one.
    bool followsDamaged = false;
  };
  Picture last_;  ///< The last picture read since the input was moved.
};

}  // namespace drevo
