/*
 * Turns the index and header boxes of fragmented MP4 into sample tables and byte ranges.
 * `ParseMovie` gathers sample defaults and edit starts by track, `ParseSegmentIndex` lists
 * subsegments, and `ParseMovieFragment` resolves each run into samples with absolute offsets. For
 * a sample, values in the "trun" win over those of the "tfhd", which win over the track's defaults
 * in the `FragmentContext`. Fields are read first and the reader's `Ok()` is checked afterwards,
 * but before a count is trusted to size a loop of records.
 */
#include "dash/bmff/fragment_boxes.h"

#include <algorithm>

#include "dash/bmff/box.h"
#include "media/ffmpeg/api.h"

namespace drevo::dash {
namespace {

enum TfhdFlag : uint32_t {
  kHasBaseDataOffset = 0x01,
  kHasDescriptionIndex = 0x02,
  kHasDefaultDuration = 0x08,
  kHasDefaultSize = 0x10,
  kHasDefaultFlags = 0x20,
};

enum TrunFlag : uint32_t {
  kHasDataOffset = 0x001,
  kHasFirstSampleFlags = 0x004,
  kHasDurations = 0x100,
  kHasSizes = 0x200,
  kHasFlags = 0x400,
  kHasCompositionOffsets = 0x800,
};
constexpr uint32_t kRecordFields = kHasDurations | kHasSizes | kHasFlags | kHasCompositionOffsets;

constexpr uint32_t kSampleIsNotSync = 0x10000;
constexpr uint32_t kTopBit = 0x80000000;
constexpr size_t kSidxReferenceBytes = 12;
/// In one "moof". The size of the box does not bound these.
constexpr uint32_t kMaxSamplesWithoutRecords = 1 << 20;

struct FullBox {
  explicit FullBox(BigEndianReader& body) : version(body.U8()), flags(body.U24()) {}

  /// Of times and offsets.
  size_t FieldBytes() const { return version == 0 ? 4 : 8; }

  // Members are initialized in the order of declaration, so `version` must stay above `flags` for
  // the bytes to be read in order.
  uint8_t version;
  uint32_t flags;
};

int ResultOf(const BigEndianReader& body) { return body.Ok() ? 0 : AVERROR_INVALIDDATA; }

int ParseTrackExtends(BigEndianReader body, TrackDefaults& defaults) {
  const FullBox box(body);
  const uint32_t trackId = body.U32();
  body.Skip(4);  // The sample description index.
  // Braced initializers run from left to right, so the three reads follow the layout of the box. A
  // duration that is reset below makes `ParseRun` derive one from the subsegment.
  defaults[trackId] = {.duration = body.U32(), .size = body.U32(), .flags = body.U32()};
  // Writers that know no default duration put 0.
  if (defaults[trackId].duration == 0u) defaults[trackId].duration.reset();
  return ResultOf(body);
}

/// Of a "mvhd" or a "mdhd".
uint32_t ReadTimescale(BigEndianReader& body) {
  const FullBox box(body);
  body.Skip(2 * box.FieldBytes());  // The times of creation and modification.
  return body.U32();
}

/// Only the first edit may be empty; the one after it gives the start.
struct EditList {
  uint64_t emptyDuration = 0;  ///< In the movie's timescale.
  std::optional<int64_t> start;
};

int ParseEditList(BigEndianReader body, EditList& list) {
  const FullBox box(body);
  const uint32_t count = body.U32();
  // The count comes from the file; checking the reader as well ends the loop once the bytes run
  // out, however large the count is.
  for (uint32_t i = 0; i < count && body.Ok(); ++i) {
    const uint64_t duration = body.Unsigned(box.FieldBytes());
    const uint64_t time = body.Unsigned(box.FieldBytes());
    body.Skip(4);  // The rate.
    // A 32-bit time arrives zero-extended, so 0xFFFFFFFF has to pass through `int32_t` to become
    // the -1 that marks an empty edit.
    const int64_t mediaTime = box.version == 0 ? static_cast<int32_t>(time) : static_cast<int64_t>(time);
    if (i == 0 && mediaTime == -1) {
      list.emptyDuration = duration;
    } else {
      if (mediaTime >= 0) list.start = mediaTime;
      // The first edit that is not a leading empty one settles the start, and later edits are not
      // read.
      break;
    }
  }
  return ResultOf(body);
}

// Collects the id, the media timescale and the edits first and combines them after the walk, so
// the order of the boxes within the track does not matter.
int ParseTrack(BigEndianReader boxes, uint32_t movieTimescale, EditStarts& editStarts) {
  std::optional<uint32_t> trackId;
  uint32_t timescale = 0;
  EditList list;
  const auto visitMedia = [&](uint32_t type, BigEndianReader body) {
    if (type != BoxType("mdhd")) return 0;
    timescale = ReadTimescale(body);
    return ResultOf(body);
  };
  const auto visitEdits = [&](uint32_t type, BigEndianReader body) {
    return type == BoxType("elst") ? ParseEditList(body, list) : 0;
  };
  const int result = ForEachBox(boxes, [&](uint32_t type, BigEndianReader body) {
    switch (type) {
      case BoxType("tkhd"): {
        const FullBox box(body);
        body.Skip(2 * box.FieldBytes());  // The times of creation and modification.
        trackId = body.U32();
        return ResultOf(body);
      }
      case BoxType("edts"): return ForEachBox(body, visitEdits);
      case BoxType("mdia"): return ForEachBox(body, visitMedia);
      default: return 0;
    }
  });
  // A track without an id or a useful edit gets no entry. Nor does one whose movie timescale is 0,
  // since the empty duration then has no unit to convert from.
  if (result < 0 || !trackId || (!list.start && list.emptyDuration == 0) || movieTimescale == 0) return result;
  // With a movie timescale of 1000 and a media timescale of 48000, an empty edit of 500 becomes
  // 24000; a start of 1024 then gives 1024 - 24000 = -22976. The `min` keeps a huge unsigned
  // duration from turning negative in the cast.
  const int64_t empty =
      av_rescale(static_cast<int64_t>(std::min<uint64_t>(list.emptyDuration, INT64_MAX)), timescale, movieTimescale);
  editStarts[*trackId] = av_sat_sub64(list.start.value_or(0), empty);
  return 0;
}

// Serves one "moof": the count of samples without records runs on across its track fragments,
// while the defaults and offsets begin anew with each.
class MovieFragmentParser {
 public:
  MovieFragmentParser(const FragmentContext& context, std::vector<TrackFragment>& fragments)
      : context_(context), fragments_(fragments) {}

  int ParseTrackFragment(BigEndianReader boxes) {
    // Added before anything is parsed, so after a failure the list can end in a partly filled
    // fragment.
    fragments_.emplace_back();
    defaults_ = {};
    // Offsets count from the start of the context unless the "tfhd" names another base.
    base_ = nextOffset_ = context_.start;
    return ForEachBox(boxes, [this](uint32_t type, BigEndianReader body) {
      switch (type) {
        case BoxType("tfhd"): return ParseHeader(body);
        case BoxType("tfdt"): return ParseDecodeTime(body);
        case BoxType("trun"): return ParseRun(body);
        default: return 0;
      }
    });
  }

 private:
  int ParseHeader(BigEndianReader body) {
    const FullBox box(body);
    // A track that has no defaults starts from an empty set. The changes below reach only the runs
    // that come after this box.
    const auto track = context_.defaults.find(fragments_.back().trackId = body.U32());
    defaults_ = track != context_.defaults.end() ? track->second : SampleDefaults();
    if (box.flags & kHasBaseDataOffset) base_ = nextOffset_ = body.U64();
    if (box.flags & kHasDescriptionIndex) body.Skip(4);
    if (box.flags & kHasDefaultDuration) defaults_.duration = body.U32();
    if (box.flags & kHasDefaultSize) defaults_.size = body.U32();
    if (box.flags & kHasDefaultFlags) defaults_.flags = body.U32();
    return ResultOf(body);
  }

  int ParseDecodeTime(BigEndianReader body) {
    const FullBox box(body);
    fragments_.back().decodeTime = body.Unsigned(box.FieldBytes());
    return ResultOf(body);
  }

  int ParseRun(BigEndianReader body) {
    const FullBox box(body);
    const uint32_t count = body.U32();
    // Without an offset of its own, a run goes on where the one before it ended. The offset is
    // signed; one that leads below zero wraps to a huge number, which the range check below
    // refuses.
    if (box.flags & kHasDataOffset) nextOffset_ = base_ + body.I32();
    const uint32_t firstFlags = box.flags & kHasFirstSampleFlags ? body.U32() : defaults_.flags;

    // Each field present takes 4 bytes: with durations and sizes a record has 8, so 100 samples
    // need 800. That is checked before the loop, whose reads therefore cannot run out. Records of
    // 0 bytes would pass with any count, hence the separate limit.
    const size_t recordBytes = 4 * std::popcount(box.flags & kRecordFields);
    if (recordBytes == 0) samplesWithoutRecords_ += count;
    if (!body.Ok() || !body.Holds(count, recordBytes) || samplesWithoutRecords_ > kMaxSamplesWithoutRecords) {
      return AVERROR_INVALIDDATA;
    }
    // Has to come before the division below, which is evaluated even when there is a default
    // duration.
    if (count == 0) return 0;
    // Sample data must not begin before the end given by the context. Checking the first sample is
    // enough, as the offsets only grow from there.
    if (nextOffset_ < context_.end || nextOffset_ > BoxHeader::kToEnd) return kErrMisplacedRun;

    // A subsegment of 96000 with 48 samples gives 2000 for each; a remainder is dropped.
    const uint32_t defaultDuration = defaults_.duration.value_or(context_.subsegmentDuration / count);
    for (uint32_t i = 0; i < count; ++i) {
      // Reads from the body when the field is present, so the calls below must keep the order of
      // the fields in a record.
      const auto field = [&](TrunFlag flag, uint32_t absent) { return box.flags & flag ? body.U32() : absent; };
      const uint32_t duration = field(kHasDurations, defaultDuration);
      const uint32_t size = field(kHasSizes, defaults_.size);
      // Flags in the records take precedence over the separate flags for the first sample.
      const uint32_t flags = field(kHasFlags, i == 0 ? firstFlags : defaults_.flags);
      const uint32_t offset = field(kHasCompositionOffsets, 0);
      // Version 0 offsets are unsigned, later ones signed: 0xFFFFFFF0 is 4294967280 in the former
      // and -16 in the latter.
      const int64_t compositionOffset = box.version == 0 ? int64_t{offset} : static_cast<int32_t>(offset);
      fragments_.back().samples.push_back(
          {nextOffset_, size, duration, compositionOffset, !(flags & kSampleIsNotSync)});
      nextOffset_ += size;
    }
    return 0;
  }

  const FragmentContext& context_;
  std::vector<TrackFragment>& fragments_;
  uint64_t samplesWithoutRecords_ = 0;

  // Of the track fragment that is being read.
  SampleDefaults defaults_;
  uint64_t base_ = 0;
  uint64_t nextOffset_ = 0;
};

}  // namespace

int ParseMovie(BigEndianReader body, TrackDefaults& defaults, EditStarts& editStarts) {
  const auto visitExtends = [&](uint32_t type, BigEndianReader child) {
    return type == BoxType("trex") ? ParseTrackExtends(child, defaults) : 0;
  };
  // Stays 0 until the "mvhd" has been read; edits of a track that comes before it are left out.
  uint32_t movieTimescale = 0;
  return ForEachBox(body, [&](uint32_t type, BigEndianReader child) {
    switch (type) {
      case BoxType("mvhd"): movieTimescale = ReadTimescale(child); return ResultOf(child);
      case BoxType("trak"): return ParseTrack(child, movieTimescale, editStarts);
      case BoxType("mvex"): return ForEachBox(child, visitExtends);
      default: return 0;
    }
  });
}

int ParseSegmentIndex(BigEndianReader body, uint64_t anchor, int timescale, std::vector<SidxReference>& references) {
  const FullBox box(body);
  body.Skip(4);  // The reference id.
  const uint32_t ownTimescale = body.U32();
  body.Skip(box.FieldBytes());  // The earliest presentation time.
  const uint64_t firstOffset = body.Unsigned(box.FieldBytes());
  body.Skip(2);  // Reserved.
  const uint16_t count = body.U16();
  // Makes sure of 12 bytes for each reference, so the loop below needs no checks of its own.
  if (!body.Ok() || !body.Holds(count, kSidxReferenceBytes) || firstOffset > BoxHeader::kToEnd) {
    return AVERROR_INVALIDDATA;
  }

  uint64_t offset = anchor + firstOffset;
  // Continues from the last reference already in the list, so that several indexes read in turn
  // form one timeline.
  int64_t time = references.empty() ? 0 : av_sat_add64(references.back().time, references.back().duration);
  for (int i = 0; i < count; ++i) {
    // The top bit is not part of the size: 0x800003E8 gives 1000 bytes.
    const uint32_t size = body.U32() & ~kTopBit;
    const uint32_t ticks = body.U32();
    // With an own timescale of 45000 and a target of 1000000, 90000 ticks become 2000000. An own
    // timescale of 0 leaves the ticks unconverted.
    const int64_t duration = ownTimescale ? av_rescale(ticks, timescale, ownTimescale) : ticks;
    // Reads the third word of the reference, of which only the top bit is kept.
    references.push_back({offset, size, time, duration, (body.U32() & kTopBit) != 0});
    offset += size;
    time = av_sat_add64(time, duration);
  }
  return 0;
}

int ParseMovieFragment(BigEndianReader body, const FragmentContext& context, std::vector<TrackFragment>& fragments) {
  MovieFragmentParser parser(context, fragments);
  return ForEachBox(body, [&](uint32_t type, BigEndianReader child) {
    return type == BoxType("traf") ? parser.ParseTrackFragment(child) : 0;
  });
}

}  // namespace drevo::dash
