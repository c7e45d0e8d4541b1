// Caption items between the demuxer, which runs ahead, and the frames that they belong to. Nothing here is thread-safe.
#pragma once

#include <deque>
#include <map>

#include "captions/packet_captions.h"

namespace drevo {

/// A frame's place on the source's own time line.
struct CaptionSlot {
  Time stamp = 0;
  double duration = 0;
  bool followsSkip = false;  ///< The frames just before it were not asked for.
};

/// The items of a stream of their own. They leave one for each frame, so the pairs of a burst reach frames in a row.
class CaptionQueue {
 public:
  /// kNoTime is due at once.
  void Push(Time time, CaptionItem item) { items_.emplace(time, std::move(item)); }
  /// The earliest item if it is due, else an empty one. What skipped frames would have taken is dropped first.
  CaptionItem Take(const CaptionSlot& slot);

 private:
  void DropSkipped(const CaptionSlot& slot);

  std::multimap<Time, CaptionItem> items_;
  Time nextTurn_ = kNoTime;  ///< Where the frame that asked last has ended.
};

/// The items inside the pictures of a video stream. Each goes to its own picture, whatever the order of decoding and
/// whichever pictures are left out.
class PictureCaptions {
 public:
  /// Takes every packet of the stream, with the items found in it.
  void Push(const CaptionPacket& packet, std::vector<CaptionItem> items);
  /// Empty when the picture has none. Fields that were coded apart give one item.
  CaptionItem Take(const CaptionSlot& slot);

 private:
  struct Waiting {
    Time time;
    CaptionItem item;
    bool provisional;  ///< Its picture shows after all B pictures that follow, and more of them may come.
  };

  std::deque<Waiting> waiting_;  ///< In the order of reading.
  CaptionQueue unstamped_;
};

}  // namespace drevo
