/*
 * Answers which segments a Representation has, where each is found and what time it covers.
 * `CreateDashReprStream` picks the subclass that fits the addressing. The base class works out
 * times as if all segments were equally long, from the duration and count that the subclass gives;
 * a template with a timeline overrides this with the entries that its constructor has expanded.
 * Products are formed in 128 bits and cut to the range of the result at the end.
 */
#include "dash/mpd/repr_stream.h"

#include <algorithm>

#include "dash/mpd/mpd_time.h"
#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo::dash {
namespace {

constexpr size_t kMaxTimelineEntries = 1 << 20;

/// Holds the product of any two numbers of a manifest.
using Wide = unsigned __int128;

// `Wide` is unsigned, so a negative number must be ruled out before it gets here: it would turn
// into a huge one and come out as the maximum.
template <class T>
T Saturated(Wide value) {
  return static_cast<T>(std::min<Wide>(value, std::numeric_limits<T>::max()));
}

// The signed counterpart of `Saturated`, for sums and differences that may fall below 0.
Time ClampedTime(__int128 value) {
  return static_cast<Time>(
      std::clamp<__int128>(value, std::numeric_limits<Time>::min(), std::numeric_limits<Time>::max()));
}

std::string TextAttr(const XMLNodePtr& node, std::u16string_view name) { return ToUtf8(Get(node, name, u"")); }

/// A single resource is named by the Representation's BaseURL; beside a list or template that is one more level.
std::string CollectBaseUrls(const Representation& representation, Addressing::Kind kind) {
  const Presentation& presentation = representation.presentation;
  // `DASHSingleMediaSegmentStream` joins the Representation's BaseURL itself. Adding it here too
  // would apply it twice.
  const XMLNodePtr own = kind == Addressing::kSingle ? nullptr : representation.node;
  std::string url = presentation.documentBase;
  for (const XMLNodePtr& level : {presentation.mpd, presentation.period, representation.adaptationSet, own}) {
    const XMLNodePtr element = GetNode(level, u"BaseURL");
    const std::string piece = element ? ToUtf8(element->GetText()) : "";
    // Levels go from the outermost inwards, each joined to what came before. A piece of "./"
    // throws away the outer levels and starts again at the manifest's directory.
    url = piece == "./" ? presentation.documentBase : JoinUrlPath(url, piece);
  }
  return url;
}

class DASHSingleMediaSegmentStream final : public DASHReprStream {
 public:
  DASHSingleMediaSegmentStream(const Representation& representation, const Addressing& addressing)
      : DASHReprStream(representation, addressing) {}

  Addressing::Kind GetAddressingKind() const override { return Addressing::kSingle; }
  uint32_t GetSegmentCount() const override { return 1; }
  Time GetSegmentDuration() const override { return representation_.presentation.Duration(); }
  std::optional<uint32_t> FindSegment(Time) const override { return 0; }

  /// Without a URL of its own, the initialization is the head of the one segment.
  std::optional<SegmentAddress> GetInitSegment() const override {
    if (TextAttr(segmentInfo_, u"Initialization::sourceURL").empty()) return std::nullopt;
    return DASHReprStream::GetInitSegment();
  }

  std::optional<SegmentAddress> GetMediaSegment(uint32_t index) const override {
    const XMLNodePtr element = GetNode(representation_.node, u"BaseURL");
    if (index > 0 || !element || element->GetText().empty()) return std::nullopt;
    // `baseUrl_` ends at the AdaptationSet for this kind, so the Representation's own BaseURL
    // completes the address.
    return ResolveUrl(baseUrl_, ToUtf8(element->GetText()), TextAttr(element, u"range"));
  }
};

class DASHSegmentListStream final : public DASHReprStream {
 public:
  DASHSegmentListStream(const Representation& representation, const Addressing& addressing)
      : DASHReprStream(representation, addressing), segments_(ChildrenNamed(segmentInfo_, u"SegmentURL")) {}

  Addressing::Kind GetAddressingKind() const override { return Addressing::kList; }
  uint32_t GetSegmentCount() const override { return static_cast<uint32_t>(segments_.size()); }

  Time GetSegmentDuration() const override {
    const std::optional<uint64_t> duration = TryGet<uint64_t>(segmentInfo_, u"duration");
    const auto timescale = Get<uint64_t>(segmentInfo_, u"timescale");
    // A timescale of 0 is ruled out before the division. A duration of 90000 at a timescale of
    // 45000 gives 20,000,000, which is 2 s.
    return duration && timescale ? Saturated<Time>(Wide(*duration) * kSecond / timescale) : kNoDuration;
  }

  std::optional<SegmentAddress> GetMediaSegment(uint32_t index) const override {
    if (index >= segments_.size()) return std::nullopt;
    return ResolveUrl(baseUrl_, TextAttr(segments_[index], u"media"), TextAttr(segments_[index], u"mediaRange"));
  }

 private:
  const std::vector<XMLNodePtr> segments_;
};

class DASHSegmentTemplateStream final : public DASHReprStream {
 public:
  DASHSegmentTemplateStream(const Representation& representation, const Addressing& addressing)
      : DASHReprStream(representation, addressing),
        timescale_(std::max<uint64_t>(Get<uint64_t>(segmentInfo_, u"timescale"), 1)),
        duration_(Get<uint64_t>(segmentInfo_, u"duration")) {
    // Runs after the member initializers because it needs `timescale_` and appends to `timeline_`.
    // The methods that answer queries only read the result.
    ExpandTimeline();
  }

  Addressing::Kind GetAddressingKind() const override { return Addressing::kTemplate; }

  std::optional<SegmentAddress> GetInitSegment() const override {
    if (GetNode(segmentInfo_, u"Initialization")) return DASHReprStream::GetInitSegment();
    return TextAttr(segmentInfo_, u"initialization").empty() ? std::nullopt : Expand(u"initialization", 0, 0);
  }

  std::optional<SegmentAddress> GetMediaSegment(uint32_t index) const override {
    const uint32_t count = GetSegmentCount();
    // A SegmentTimeline that yields no entries means no segments, even if the count worked out
    // from the duration is above 0.
    if (index >= count || (timeline_.empty() && GetNode(segmentInfo_, u"SegmentTimeline"))) return std::nullopt;
    // Index 0 has the number `startNumber`, or 1 if none is given, so index 4 with a startNumber
    // of 10 asks for 14. The sum is unsigned because signed overflow would be undefined.
    const auto number = static_cast<int32_t>(index + static_cast<uint32_t>(Get(segmentInfo_, u"startNumber", 1)));
    std::optional<SegmentAddress> address = Expand(u"media", number, timeline_.empty() ? 0 : timeline_[index].start);
    // Where the manifest tells no end, the segments run until the first that is not there.
    if (address) {
      // A last segment whose existence was only worked out may turn out not to be there; one that
      // the timeline lists outright is expected to exist.
      address->mayBeMissing = count == kUnknownCount || (index + 1 == count && (timeline_.empty() || endIsComputed_));
    }
    return address;
  }

  /// One more than fit whole: sound often runs over into a further segment.
  uint32_t GetSegmentCount() const override {
    if (!timeline_.empty()) return static_cast<uint32_t>(timeline_.size());
    const Presentation& presentation = representation_.presentation;
    if (Get(presentation.mpd, u"type", u"") != u"static") return kUnboundedCount;
    const Time total = presentation.SeekableDuration();
    if (total < 0 || duration_ == 0) return kUnknownCount;
    // With a timescale of 1000, a duration of 4000 and a total of 10 s, two segments fit whole and
    // the result is 3. For a total of 8 s it is 3 as well, and the third may be missing. `total`
    // is known not to be negative here, as the unsigned product requires.
    return Saturated<uint32_t>(Wide(timescale_) * total / duration_ / kSecond + 1);
  }

  Time GetSegmentDuration() const override {
    if (timeline_.empty()) return duration_ ? Saturated<Time>(Wide(duration_) * kSecond / timescale_) : kNoDuration;
    Wide sum = 0;
    for (const TimelineEntry& entry : timeline_) sum += entry.end - entry.start;
    // The average over the timeline, whose entries may differ in length.
    return Saturated<Time>(sum * kSecond / timeline_.size() / timescale_);
  }

  Time GetSegmentStart(uint32_t index) const override {
    if (timeline_.empty()) return DASHReprStream::GetSegmentStart(index);
    // An index past the end gets the last entry.
    return ToTime(timeline_[std::min<size_t>(index, timeline_.size() - 1)].start);
  }

  /// A live timeline counts from the time that the Period starts with, which need not be 0.
  Time GetSegmentEnd(uint32_t index) const override {
    if (timeline_.empty()) return DASHReprStream::GetSegmentEnd(index);
    const uint64_t end = timeline_[std::min<size_t>(index, timeline_.size() - 1)].end;
    // At a timescale of 1000, an end of 905000 with an offset of 900000 gives 5 s.
    // `GetSegmentStart` leaves the offset in, so the two are not on the same scale when there is
    // one.
    return ClampedTime(__int128{ToTime(end)} - ToTime(Get<uint64_t>(segmentInfo_, u"presentationTimeOffset")));
  }

  std::optional<uint32_t> FindSegment(Time time) const override {
    if (timeline_.empty()) return DASHReprStream::FindSegment(time);
    uint32_t lastBefore = 0;
    for (uint32_t index = 0; index < timeline_.size(); ++index) {
      // Goes on past a later start instead of stopping, since a run may state a time that goes
      // back. A time in a gap, or after the end, gets the last entry seen that starts no later; a
      // time before them all gets 0.
      if (ToTime(timeline_[index].start) > time) continue;
      if (time < ToTime(timeline_[index].end)) return index;
      lastBefore = index;
    }
    return lastBefore;
  }

 private:
  /// In the template's timescale.
  struct TimelineEntry {
    uint64_t start;
    uint64_t end;
  };

  // Rounds to the nearest 100 ns. At a timescale of 3, two ticks give 20,000,001 / 3 = 6,666,667,
  // where cutting off would give 6,666,666.
  Time ToTime(uint64_t ticks) const { return Saturated<Time>((Wide(ticks) * kSecond + timescale_ / 2) / timescale_); }

  std::optional<SegmentAddress> Expand(std::u16string_view attribute, int32_t number, uint64_t time) const {
    const std::string id = TextAttr(representation_.node, u"id");
    const TemplateValues values{id, Get<uint32_t>(representation_.node, u"bandwidth"), number, time};
    return ResolveUrl(baseUrl_, ExpandDashTemplate(TextAttr(segmentInfo_, attribute), values));
  }

  void ExpandTimeline() {
    const std::vector<XMLNodePtr> runs = ChildrenNamed(GetNode(segmentInfo_, u"SegmentTimeline"), u"S");
    uint64_t time = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      // A `t` of 0 is treated like none: the run goes on where the one before it ended.
      if (const auto stated = Get<uint64_t>(runs[i], u"t")) time = stated;
      const auto duration = Get<uint64_t>(runs[i], u"d");
      const auto repeats = Get<int64_t>(runs[i], u"r");
      // Overwritten by each run, so that in the end it speaks of the last one.
      endIsComputed_ = repeats < 0;
      const Wide count =
          endIsComputed_ ? CountUntil(time, duration, i + 1 < runs.size() ? runs[i + 1] : nullptr) : Wide(repeats) + 1;
      // `r` counts the repeats after the first segment. A run with t=8, d=4, r=2 gives 8 to 12, 12
      // to 16 and 16 to 20, and the next starts at 20. The cap bounds memory whatever count the
      // manifest asks for.
      for (Wide n = 0; n < count && timeline_.size() < kMaxTimelineEntries; ++n, time += duration) {
        timeline_.push_back({time, time + duration});
      }
    }
  }

  /// How many segments fill the time up to the next run's start, or else to the end of the presentation.
  Wide CountUntil(uint64_t start, uint64_t duration, const XMLNodePtr& next) const {
    const Time total = representation_.presentation.Duration();
    Wide end = Get<uint64_t>(next, u"t");
    // With no next start and no known duration the end is as far off as it can be, and
    // kMaxTimelineEntries stops the run.
    if (end == 0) end = total < 0 ? UINT64_MAX : Wide(total) * timescale_ / kSecond;
    // Rounds up, so that a shorter rest still gets a segment: from 8 to 18 with a duration of 4
    // makes 3. A duration of 0, or an end not after the start, gives one segment and avoids
    // dividing by 0.
    return duration > 0 && end > start ? (end - start + duration - 1) / duration : 1;
  }

  const uint64_t timescale_;
  const uint64_t duration_;
  std::vector<TimelineEntry> timeline_;
  /// The timeline ends in a run that repeats to the end, which is known only roughly.
  bool endIsComputed_ = false;
};

}  // namespace

DASHReprStream::DASHReprStream(const Representation& representation, const Addressing& addressing)
    : representation_(representation),
      segmentInfo_(addressing.segmentInfo),
      baseUrl_(CollectBaseUrls(representation, addressing.kind)) {}

std::optional<SegmentAddress> DASHReprStream::GetInitSegment() const {
  const XMLNodePtr element = GetNode(segmentInfo_, u"Initialization");
  if (!element) return std::nullopt;
  return ResolveUrl(baseUrl_, TextAttr(element, u"sourceURL"), TextAttr(element, u"range"));
}

Time DASHReprStream::GetSegmentStart(uint32_t index) const {
  // kNoDuration is negative and would become huge in `Wide`, so it counts as 0 and each segment
  // then starts at 0.
  return Saturated<Time>(Wide(std::max<Time>(GetSegmentDuration(), 0)) * index);
}

std::optional<uint32_t> DASHReprStream::FindSegment(Time time) const {
  const Time duration = GetSegmentDuration();
  // The start can be found without knowing how long segments are; any other time cannot.
  if (duration == kNoDuration && time == 0) return 0;
  if (duration <= 0 || GetSegmentCount() == 0) return std::nullopt;
  // With segments of 4 s, 9 s falls in index 2. Times outside the stream get the first or last
  // segment. The count is not 0 here, or subtracting 1 would wrap.
  return static_cast<uint32_t>(std::clamp<Time>(time / duration, 0, GetSegmentCount() - 1));
}

Time DASHReprStream::GetSegmentEnd(uint32_t index) const {
  return ClampedTime(__int128{GetSegmentStart(index)} + GetSegmentDuration());
}

uint32_t DASHReprStream::GetLiveSegmentIndex(int64_t now) const {
  const std::optional<Time> origin = representation_.presentation.LiveOrigin();
  const uint32_t count = GetSegmentCount();
  if (!origin || GetAddressingKind() == Addressing::kSingle || GetSegmentDuration() <= 0 || count == kUnknownCount) {
    return 0;
  }
  // Segments end in order, so the first one that is not whole yet is found by halving.
  const Time elapsed = ClampedTime(__int128{now} * kSecond - *origin);
  // Segments below `whole` have ended, and those from `whole + rest` on have not; each step halves
  // `rest`. This relies on `GetSegmentEnd` not falling as the index grows.
  uint32_t whole = 0;
  for (uint32_t rest = count; rest > 0;) {
    const uint32_t half = rest / 2;
    if (GetSegmentEnd(whole + half) <= elapsed) {
      whole += half + 1;
      rest -= half + 1;
    } else {
      rest = half;
    }
  }
  // The newest segment that has ended. With segments of 4 s and 10 s elapsed, two are whole, so
  // the answer is 1. Before the first has ended it is 0.
  return whole > 0 ? whole - 1 : 0;
}

std::optional<Time> DASHReprStream::GetAvailabilityTime(uint32_t index) const {
  const std::optional<Time> origin = representation_.presentation.LiveOrigin();
  if (!origin || GetAddressingKind() == Addressing::kSingle) return std::nullopt;
  // A live segment counts as available when it ends, not when it starts, because it is not whole
  // before then.
  return ClampedTime(__int128{*origin} + GetSegmentEnd(index));
}

std::unique_ptr<DASHReprStream> CreateDashReprStream(const Representation& representation) {
  const std::optional<Addressing> addressing = FindAddressing(representation);
  if (!addressing) return nullptr;
  switch (addressing->kind) {
    case Addressing::kList: return std::make_unique<DASHSegmentListStream>(representation, *addressing);
    case Addressing::kTemplate: return std::make_unique<DASHSegmentTemplateStream>(representation, *addressing);
    default: return std::make_unique<DASHSingleMediaSegmentStream>(representation, *addressing);
  }
}

}  // namespace drevo::dash
