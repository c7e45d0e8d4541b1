// Where decoded pictures wait until it is their turn to be shown.
#pragma once

#include <compare>
#include <deque>

#include "drevo/records.h"

namespace drevo {

/// A picture's place in display order, from the bitstream alone.
struct OrderKey {
  int64_t period = 0;  ///< How often the count has started afresh.
  int64_t count = 0;
  auto operator<=>(const OrderKey&) const = default;
};

enum class FieldOrder { kProgressive, kTopFirst, kBottomFirst };

/// Of the packet in which a picture began, in the stream's time base.
struct PictureTimes {
  int64_t pts = kNoTime;
  int64_t duration = 0;
};

struct OutputQueueEntry {
  int surface = 0;
  PictureTimes times;
  FieldOrder fieldOrder = FieldOrder::kProgressive;
  OrderKey order;
};

/// Orders pictures by time; from the first one without a time on, and for good, by their keys. Equals keep their order.
class OutputQueue {
 public:
  void Add(const OutputQueueEntry& picture);
  /// The queue must not be empty.
  OutputQueueEntry TakeFirst();
  void Clear() { entries_.clear(); }

  size_t Size() const { return entries_.size(); }
  bool Holds(int surface) const;

 private:
  std::deque<OutputQueueEntry> entries_;
  bool byTime_ = true;
};

}  // namespace drevo
