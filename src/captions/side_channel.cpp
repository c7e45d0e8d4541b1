/*
 * Joins two threads: ExtractCaptions files what packets carry under their stream, and
 * AttachCaptions takes out what belongs to a frame and puts it on. Side-car files are loaded
 * beforehand and, while they have entries, replace what the streams bring. The mutex guards the
 * queues, the pending SCC pairs and the list of kinds, while the file readers are also asked
 * outside it. Restart changes the generation, so that packets read before a seek are no longer
 * kept.
 */
#include "captions/side_channel.h"

#include <algorithm>

#include "captions/data/line21.h"
#include "core/text/paths.h"
#include "core/time/seconds.h"
#include "media/format/frame_duration.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr std::u16string_view kKindsInfo = u"info::cc_type";
constexpr double kAssumedFrameDuration = 333'667;
/// Splice messages wait apart, so that they never push a stream's captions onto a later frame.
constexpr int kSpliceQueue = -1;

/// Empty for pairs, which are listed as they are attached.
std::u16string_view KindOf(CaptionForm form) {
  switch (form) {
    case CaptionForm::kA53: return u"ATSC(C708)";
    case CaptionForm::kCdp: return u"CDP(C708)";
    case CaptionForm::kScte104: return u"SCTE-104";
    default: return {};
  }
}

// Zero bytes count as silence just as the filler does.
bool SaysAnything(const Cc608Pairs& pairs) {
  return std::ranges::any_of(pairs, [](uint8_t byte) { return byte != 0 && byte != kCc608Filler; });
}

}  // namespace

void MSplitterCaptionsBase::OpenSideCarCaptions(std::u16string_view sourcePath, bool isLocal, double rate) {
  const std::u16string forced = Get(options_, u"force_cc_file", u"");
  const bool isForced = std::ranges::any_of(std::array{u".scc", u".mcc", u".anc"}, [&](const char16_t* extension) {
    return HasFileExtension(forced, extension);
  });
  if (!isForced && !isLocal) return;
  // A forced file is opened only by the reader for its extension. Otherwise all three are tried
  // beside the source, and one that fails to open is passed over without an error. Several may
  // load; the order of the tests when attaching decides between them.
  const auto load = [&](std::u16string_view extension, std::u16string_view kind, auto open) {
    if (isForced && !HasFileExtension(forced, extension)) return;
    if (Failed(open(isForced ? forced : SetPathExtension(sourcePath, extension.substr(1))))) return;
    // Taken only now, so that the lock is not held while a file is read.
    const std::scoped_lock lock(mutex_);
    SetCaptionInfo(kind);
  };
  const bool asynchronous = Get(options_, u"anc_file.async_open", false);
  load(u".scc", u"file(SCC)", [&](std::u16string_view path) { return scc_.LoadSccFile(path, rate); });
  load(u".mcc", u"file(MCC)", [&](std::u16string_view path) { return mcc_.LoadMCC(path); });
  load(u".anc", u"file(ANC)", [&](std::u16string_view path) { return anc_.Open(path, asynchronous); });
}

// Has to follow OpenSideCarCaptions, because loading sets the origins back to 0.
void MSplitterCaptionsBase::SetStartTimecode(const TimecodeRecord& start) {
  scc_.SetStartTimecode(start);
  mcc_.SetStartTimecode(start);
}

void MSplitterCaptionsBase::Restart(int64_t generation) {
  const std::scoped_lock lock(mutex_);
  generation_ = generation;
  pictures_.clear();
  queues_.clear();
}

bool MSplitterCaptionsBase::ExtractCaptions(const CaptionPacket& packet, int64_t generation) {
  if (scc_.HasEntries()) return false;
  // The search runs before the lock is taken, so it does not hold up the thread that attaches.
  FoundCaptions found = FindCaptions(packet);
  const bool carries = !found.items.empty();

  const std::scoped_lock lock(mutex_);
  // Kinds are listed even when an MCC or ancillary file, or an old generation, keeps the items
  // from being used.
  for (const std::u16string_view kind : found.kinds) SetCaptionInfo(kind);
  if (generation != generation_ || mcc_.HasEntries() || anc_.HasRecords()) return false;
  streamsHaveCaptions_ |= carries;
  if (packet.type == MediaType::kVideo) {
    // Video packets are pushed even when they carry nothing.
    pictures_[packet.stream].Push(packet, std::move(found.items));
    return carries;
  }
  for (CaptionItem& item : found.items) {
    CaptionQueue& queue = queues_[FormOf(item) == CaptionForm::kScte104 ? kSpliceQueue : packet.stream];
    queue.Push(packet.Stamp(), std::move(item));
  }
  return carries;
}

bool MSplitterCaptionsBase::AttachCaptions(IPlatformFrame& frame, const PictureOrigin& origin) {
  if (anc_.HasRecords()) return origin.isMain && anc_.AttachToFrame(frame, origin.jumped) == S_OK;
  FrameInfo info;
  if (Failed(frame.GetInfo(&info))) return false;

  const std::scoped_lock lock(mutex_);
  if (HasCaptionData()) return AttachItems(frame, GetCaptionData(info, origin));

  const std::optional<Cc608Pairs> pairs = FindLine21Pairs(info.videoFormat, {info.video, info.videoBytes});
  if (!pairs) return false;
  AttachPairs(frame, *pairs);
  SetCaptionInfo(u"VBI(C608)");
  return true;
}

void MSplitterCaptionsBase::SetCaptionInfo(std::u16string_view kind) {
  if (kind.empty() || std::ranges::count(listedKinds_, kind) > 0) return;
  // Spares later frames from reading the options again. Only the view is stored, so the text must
  // outlive this object, as the literals passed here do.
  listedKinds_.push_back(kind);
  std::u16string kinds = Get(options_, kKindsInfo, u"");
  // Any occurrence counts: after "C608(cdat)" a plain "C608" is not added.
  if (kinds.find(kind) != kinds.npos) return;
  if (!kinds.empty()) kinds += u", ";
  Set(options_, kKindsInfo, kinds.append(kind));
}

bool MSplitterCaptionsBase::HasCaptionData() const {
  return streamsHaveCaptions_ || mcc_.HasEntries() || scc_.HasEntries();
}

std::vector<CaptionItem> MSplitterCaptionsBase::GetCaptionData(const FrameInfo& frame, const PictureOrigin& origin) {
  const Time start = frame.time.start;
  const double duration = FrameRateToExactDuration(frame.videoFormat.rate, kAssumedFrameDuration);
  if (origin.isMain && mcc_.HasEntries()) {
    // Rounding absorbs the fraction lost in whole time stamps: 1001000 / 333667 is just below 3
    // and gives frame 3.
    return {MakeCdpItemFromAncPacket(mcc_.GetEntryByFrame(origin.jumped, RoundToTime(start / duration)))};
  }
  if (origin.isMain && scc_.HasEntries()) return {TakeSccPair(start, origin.jumped)};

  // Nothing precedes the first frame: what a stream sends ahead of it is sent from there on.
  const CaptionSlot slot{origin.stamp, std::min<double>(duration, frame.time.stop - start), origin.jumped && start > 0};
  // The picture's own item comes first, so AttachItems prefers its pairs to those of the queues,
  // provided that they say anything.
  std::vector<CaptionItem> items = {pictures_[origin.stream].Take(slot)};
  if (origin.isMain) {
    for (auto& [stream, queue] : queues_) items.push_back(queue.Take({slot.stamp, duration, slot.followsSkip}));
  }
  return items;
}

CaptionItem MSplitterCaptionsBase::TakeSccPair(Time start, bool rewind) {
  // What is left belongs to bursts from before the jump.
  if (rewind) sccPairs_.clear();
  if (const std::optional<SccStore::Entry> entry = scc_.GetDueSccEntry(rewind, start)) {
    // A burst is spread out, one pair to a frame: 40 bytes become 20 items and take 20 frames. A
    // burst that falls due meanwhile waits behind them.
    std::ranges::move(MakePairItems(entry->pairs), std::back_inserter(sccPairs_));
  }
  if (sccPairs_.empty()) return {};
  CaptionItem pair = std::move(sccPairs_.front());
  sccPairs_.pop_front();
  return pair;
}

bool MSplitterCaptionsBase::AttachItems(IPlatformFrame& frame, std::span<const CaptionItem> items) {
  constexpr Cc608Pairs kAbsent = {};
  bool attached = false;
  Cc608Pairs pairs = kAbsent;
  for (const CaptionItem& item : items) {
    if (item.empty()) continue;
    attached = true;
    AttachCaptionItem(frame, item);
    SetCaptionInfo(KindOf(FormOf(item)));
    // Where several streams have pairs, those of one that idles must not hide the others'.
    if (const Cc608Pairs own = PairsOf(item); own != kAbsent && !SaysAnything(pairs)) pairs = own;
  }
  // Attached once after the loop, so a frame gets a single set of pairs however many streams have
  // some.
  if (pairs != kAbsent) {
    AttachPairs(frame, pairs);
    SetCaptionInfo(u"C608");
  }
  return attached;
}

}  // namespace drevo
