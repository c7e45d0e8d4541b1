#include "mxf/file/essence_reader.h"

#include <algorithm>

namespace drevo::mxf {
namespace {

/// More than an edit unit of any format that is read here. A file may claim any size, and the index gives none for its
/// last unit, behind which there can be any amount of essence that was never indexed.
constexpr int64_t kLargestEditUnit = 64 << 20;

/// The cache holds a second of packages, within these bounds.
constexpr size_t kFewestCached = 20;
constexpr size_t kMostCached = 120;

TrackRecord* FindTrackOfElement(std::vector<TrackRecord>& tracks, const UL& key, size_t element) {
  if (tracks.size() == 1 && tracks.front().trackNumber == 0) return &tracks.front();
  auto found = std::ranges::find(tracks, ItemNumberOf(key), &TrackRecord::trackNumber);
  if (found == tracks.end()) found = std::ranges::find(tracks, element + 1, &TrackRecord::trackId);
  return found != tracks.end() ? &*found : nullptr;
}

bool IsLinearSound(const TrackRecord& track) {
  return track.Essence() == EssenceKind::kPcm || track.Essence() == EssenceKind::kAiff;
}

/// Sound whose element holds its samples one after another, so that a part of it is the first samples: PCM, and the
/// AES3 words of D-10.
bool HoldsSamplesInOrder(const TrackRecord& track) {
  const EssenceKind kind = track.Essence();
  return kind == EssenceKind::kPcm || (kind == EssenceKind::kD10 && track.kind == TrackKind::kSound);
}

bool HasSamples(const std::optional<SoundFormat>& sound) {
  return sound && sound->sampleRate > 0 && sound->FrameBytes() > 0;
}

bool IsUnreadable(const TrackRecord& track) {
  const EssenceKind kind = track.Essence();
  return !track.elementIndex || kind == EssenceKind::kUnknown || kind == EssenceKind::kEncrypted ||
         kind == EssenceKind::kVc3;
}

}  // namespace

HRESULT FrameWrappedReader::Open(std::vector<TrackRecord>& tracks) {
  editRate_ = index_.GetSummary().editRate;
  // An index may claim more edit units than the body could hold, each of which a read would then look for in vain.
  constexpr int64_t kSmallestEditUnitBytes = 17;  // A key and a length of one byte.
  duration_ = std::min(index_.GetSummary().duration, body_.Size() / kSmallestEditUnitBytes);
  if (!editRate_.IsRate()) return E_FAIL;

  if (const HRESULT result = SelectEditUnit(0); Failed(result)) return result;
  const CEditUnit& first = cache_.front().package;
  for (size_t element = 0; element < first.ElementCount(); ++element) {
    if (const HRESULT result = AssignElement(first, element, tracks); Failed(result)) return result;
  }
  // Rather no file than one that silently lacks its sound.
  for (const TrackRecord& track : tracks) {
    if (track.elementIndex ? IsLinearSound(track) && !HasSamples(ReadSoundFormat(track))
                           : track.Essence() == EssenceKind::kPcm) {
      return E_FAIL;
    }
  }
  std::erase_if(tracks, IsUnreadable);

  if (tracks.size() > 1) {
    cacheCapacity_ = std::clamp<size_t>(editRate_.numerator / editRate_.denominator, kFewestCached, kMostCached);
  }
  return S_OK;
}

HRESULT FrameWrappedReader::AssignElement(const CEditUnit& package, size_t element,
                                          std::vector<TrackRecord>& tracks) const {
  std::optional<UL> key = package.KeyOf(element);
  if (!key) return S_OK;
  const CCryptoContext* context = nullptr;
  if (kEncryptedTripletKey.Matches(*key)) {
    const std::optional<Klv> klv = package.FindKlv(element);
    const auto triplet = klv ? CEncryptedTriplet::ParseValue(klv->value) : std::nullopt;
    context = triplet ? FindCryptoContext(contexts_, triplet->contextLink) : nullptr;
    if (!context) return E_FAIL;
    key = triplet->sourceKey;
  } else if (!kEssenceElementKey.Matches(*key)) {
    return S_OK;
  }

  TrackRecord* track = FindTrackOfElement(tracks, *key, element);
  // Only its own number takes a track from an element that came before.
  if (!track || (track->elementIndex && (track->stereoscopic || track->trackNumber != ItemNumberOf(*key)))) return S_OK;
  track->elementIndex = element;
  if (context && !IsNullUL(context->sourceContainer) && track->Essence() == EssenceKind::kEncrypted) {
    track->container = context->sourceContainer;
  }
  return S_OK;
}

HRESULT FrameWrappedReader::Read(const TrackRecord& track, int64_t unit, size_t skip, AVPacket& packet) {
  if (const HRESULT result = SelectEditUnit(unit); Failed(result)) return result;
  // A track that reads its element again, after a step back, finds it gone with the packet that took it.
  if (cache_.front().package.HasGivenAway(*track.elementIndex, skip)) {
    cache_.pop_front();
    if (const HRESULT result = SelectEditUnit(unit); Failed(result)) return result;
  }
  return ReadElement(cache_.front().package, track, skip, packet);
}

HRESULT FrameWrappedReader::ReadElement(CEditUnit& package, const TrackRecord& track, size_t skip,
                                        AVPacket& packet) const {
  const size_t element = *track.elementIndex;
  std::optional<Klv> klv = package.FindKlv(element, skip);
  // The end of a file cut short may leave out what lies behind the pictures of its last package, or cut short the
  // sound there: the samples that it holds are heard, and the rest of the unit as the silence of missing sound.
  if (!klv && skip == 0 && HoldsSamplesInOrder(track)) klv = package.FindCutKlv(element);
  if (!klv) return package.ReachesEndOfFile() ? kErrEndOfFile : E_FAIL;
  if (!kEncryptedTripletKey.Matches(klv->key)) return package.MakePacket(klv->value, packet);

  const std::optional<CEncryptedTriplet> triplet = CEncryptedTriplet::ParseValue(klv->value);
  const CCryptoContext* context = triplet ? FindCryptoContext(contexts_, triplet->contextLink) : nullptr;
  return context ? triplet->Decrypt(*context, packet) : E_FAIL;
}

HRESULT FrameWrappedReader::SelectEditUnit(int64_t unit) {
  if (const auto found = std::ranges::find(cache_, unit, &CachedUnit::unit); found != cache_.end()) {
    cache_.splice(cache_.begin(), cache_, found);
    return S_OK;
  }
  const std::optional<int64_t> streamOffset = index_.GetStreamOffset(unit);
  std::optional<Body::Extent> place = streamOffset ? body_.Locate(*streamOffset) : std::nullopt;
  const int64_t size = std::min(index_.GetEditUnitSize(unit).value_or(kLargestEditUnit), kLargestEditUnit);
  if (!place || size <= 0) return E_FAIL;
  place->end = std::min(place->end, place->start + size);

  if (cache_.size() >= cacheCapacity_) cache_.pop_back();
  CEditUnit package;
  const HRESULT result = index_.MustWalkElements()
                             ? package.LoadByWalking(file_, *place, buffers_)
                             : package.Load(file_, *place, index_.GetElementOffsets(unit), buffers_);
  if (Succeeded(result)) cache_.push_front({unit, std::move(package)});
  return result;
}

HRESULT ClipWrappedReader::Open(const Body& body, const TrackRecord& track, std::optional<Rational> soundEditRate) {
  const std::optional<Body::Extent> place = body.Locate(0);
  if (!place) return E_FAIL;
  KlvHeader element;
  if (const HRESULT result = ReadKlvHeader(file_, place->start, element); Failed(result)) return result;
  if (!kEssenceElementKey.Matches(element.key)) return E_FAIL;
  valueStart_ = place->start + element.headerSize;
  // A recorder that was interrupted has not come back to fill in the length.
  const int64_t bytesPresent = std::max<int64_t>(place->end - valueStart_, 0);
  valueLength_ = element.length > 0 ? std::min(element.length, bytesPresent) : bytesPresent;
  if (soundEditRate) return OpenSound(track, *soundEditRate);

  if (index_.IsConstantBitRate()) index_.CountEditUnits(valueLength_);
  editRate_ = index_.GetSummary().editRate;
  duration_ = index_.GetSummary().duration;
  return editRate_.IsRate() ? S_OK : E_FAIL;
}

HRESULT ClipWrappedReader::OpenSound(const TrackRecord& track, Rational editRate) {
  sound_ = ReadSoundFormat(track);
  editRate_ = editRate;
  if (!HasSamples(sound_) || !editRate.IsRate() || editRate.numerator / editRate.denominator > sound_->sampleRate) {
    return E_FAIL;
  }
  const int64_t samples = valueLength_ / sound_->FrameBytes();
  valueLength_ = samples * sound_->FrameBytes();
  duration_ = Scale(samples, editRate.numerator, int64_t{editRate.denominator} * sound_->sampleRate);
  if (SoundOffsetOf(duration_) < valueLength_) ++duration_;
  return S_OK;
}

int64_t ClipWrappedReader::SoundOffsetOf(int64_t unit) const {
  return Scale(HundredNsToUnits(EditUnitsToTime(unit, editRate_), sound_->sampleRate), sound_->FrameBytes(), 1);
}

HRESULT ClipWrappedReader::Read(const TrackRecord&, int64_t unit, size_t, AVPacket& packet) {
  const std::optional<int64_t> start = sound_ ? SoundOffsetOf(unit) : index_.GetStreamOffset(unit);
  if (!start) return E_FAIL;
  const int64_t left = valueLength_ - *start;
  const int64_t size =
      sound_ ? std::min(SoundOffsetOf(unit + 1) - *start, left) : index_.GetEditUnitSize(unit).value_or(left);
  if (left <= 0 || size > left) return kErrEndOfFile;
  if (size < 0 || size > kLargestEditUnit) return E_FAIL;

  if (av_new_packet(&packet, static_cast<int>(size)) < 0) return E_OUTOFMEMORY;
  const HRESULT result = file_.Read(valueStart_ + *start, {packet.data, static_cast<size_t>(size)});
  if (Failed(result)) av_packet_unref(&packet);
  return result;
}

}  // namespace drevo::mxf
