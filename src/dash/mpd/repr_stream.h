// The plan of a Representation: how many segments it has, where they are and when they start. It downloads nothing.
#pragma once

#include <memory>
#include <optional>

#include "dash/mpd/manifest.h"
#include "dash/mpd/segment_url.h"

namespace drevo::dash {

/// Segment counts that are none.
inline constexpr uint32_t kUnknownCount = 0xFFFFFFFF;
inline constexpr uint32_t kUnboundedCount = 0xFFFFFFFE;

/// Segments count from 0. Never changes once it is made.
class DASHReprStream {
 public:
  virtual ~DASHReprStream() = default;

  virtual Addressing::Kind GetAddressingKind() const = 0;

  virtual std::optional<SegmentAddress> GetInitSegment() const;
  /// Nothing beyond the last.
  virtual std::optional<SegmentAddress> GetMediaSegment(uint32_t index) const = 0;
  virtual uint32_t GetSegmentCount() const = 0;

  /// The mean, or kNoDuration.
  virtual Time GetSegmentDuration() const = 0;
  /// For an index below the count; 0 where the manifest gives no times.
  virtual Time GetSegmentStart(uint32_t index) const;
  /// The segment that holds `time`, or else the last one before it, or else the first. Nothing when the manifest does
  /// not tell.
  virtual std::optional<uint32_t> FindSegment(Time time) const;

  /// Where the segment ends in the Period, which is when a live one becomes available. For an index below the count.
  virtual Time GetSegmentEnd(uint32_t index) const;

  /// The newest segment that is whole at `now`, in seconds since 1970, by the manifest's clock; the first while none
  /// is. 0 unless the presentation is live.
  uint32_t GetLiveSegmentIndex(int64_t now) const;
  /// When a segment of a live presentation may be fetched, in 100 ns since 1970; nothing when it may be at once.
  std::optional<Time> GetAvailabilityTime(uint32_t index) const;

 protected:
  DASHReprStream(const Representation& representation, const Addressing& addressing);

  const Representation representation_;
  const XMLNodePtr segmentInfo_;
  /// The BaseURLs of all levels, joined.
  const std::string baseUrl_;
};

/// Null when no level names the segments.
std::unique_ptr<DASHReprStream> CreateDashReprStream(const Representation& representation);

}  // namespace drevo::dash
