#include "decoders/h264/reference_lists.h"

#include <algorithm>
#include <map>

namespace drevo::h264 {
namespace {

/// Frames by rank, the lowest first.
using Ranking = std::multimap<std::pair<bool, int64_t>, const ReferenceFrame*>;

/// A frame takes whole frames. A field takes fields of alternating parity, its own first, and then those left over.
void Append(const Ranking& ranking, Term term, Structure structure, ReferenceList& list) {
  const auto markedAs = [&](Structure wanted) {
    ReferenceList references;
    for (const auto& [rank, frame] : ranking) {
      if ((frame->marked[term] & wanted) == wanted) references.push_back({frame, wanted});
    }
    return references;
  };
  const ReferenceList same = markedAs(structure);
  const ReferenceList opposite = structure == kFrame ? ReferenceList() : markedAs(Structure(structure ^ kFrame));
  for (size_t i = 0; i < std::max(same.size(), opposite.size()); ++i) {
    if (i < same.size()) list.push_back(same[i]);
    if (i < opposite.size()) list.push_back(opposite[i]);
  }
}

/// A P slice prefers what was decoded last. A B slice prefers what is shown nearest: in list 0 before it, in list 1
/// after.
ReferenceList InitialList(std::span<const ReferenceFrame> frames, const PictureNumbering& numbering,
                          const SliceHeaderRecord& slice, int64_t count, size_t list) {
  Ranking shortTerm;
  Ranking longTerm;
  for (const ReferenceFrame& frame : frames) {
    longTerm.insert({{false, frame.longTermIndex}, &frame});
    if (slice.Kind() != SliceKind::kB) {
      shortTerm.insert({{false, -numbering.NumberOf(frame, kShortTerm)}, &frame});
    } else if (frame.counted) {
      const int64_t ahead = CountOf(frame.counts, static_cast<Structure>(frame.counted)) - count;
      shortTerm.insert({{(ahead > 0) == (list == 0), std::abs(ahead)}, &frame});
    }
  }
  ReferenceList references;
  Append(shortTerm, kShortTerm, slice.structure, references);
  Append(longTerm, kLongTerm, slice.structure, references);
  return references;
}

/// Each command moves a picture to the next place; short-term ones are named by their distance from the one before.
void Modify(ReferenceList& list, std::span<const ListModification> commands, std::span<const ReferenceFrame> frames,
            const PictureNumbering& numbering) {
  const size_t length = list.size();
  const int64_t range = numbering.MaxNumber();
  int64_t predicted = numbering.CurrentNumber();
  for (size_t place = 0; place < std::min(commands.size(), length); ++place) {
    const auto [kind, value] = commands[place];
    Reference named;
    if (kind == ListModification::kLongTerm) {
      named = numbering.Find(frames, kLongTerm, value);
    } else {
      const int64_t distance = int64_t{value} + 1;
      predicted = (predicted + (kind == ListModification::kAdd ? distance : -distance)) & (range - 1);
      named = numbering.Find(frames, kShortTerm, predicted > numbering.CurrentNumber() ? predicted - range : predicted);
    }
    list.erase(std::remove(list.begin() + place, list.end(), named), list.end());
    list.insert(list.begin() + place, named);
    list.resize(length);
  }
}

}  // namespace

std::array<ReferenceList, 2> BuildReferenceLists(std::span<const ReferenceFrame> frames, const SpsRecord& sps,
                                                 const SliceHeaderRecord& slice, const FieldCounts& counts) {
  const PictureNumbering numbering(sps, slice);
  const size_t used = CountLists(slice.Kind());
  std::array<ReferenceList, 2> lists;
  for (size_t list = 0; list < used; ++list) {
    lists[list] = InitialList(frames, numbering, slice, CountOf(counts, slice.structure), list);
  }
  if (lists[1].size() > 1 && lists[1] == lists[0]) std::swap(lists[1][0], lists[1][1]);

  for (size_t list = 0; list < used; ++list) {
    lists[list].resize(slice.numRefIdxActiveMinus1[list] + 1);
    Modify(lists[list], slice.modifications[list], frames, numbering);
  }
  return lists;
}

}  // namespace drevo::h264
