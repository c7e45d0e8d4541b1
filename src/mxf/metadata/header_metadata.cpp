/*
 * Cuts the header metadata into sets and resolves references between them by instance UID. Parse
 * stores the bytes and the primer before it makes any set, because the sets are views of both.
 * Lookups hand out pointers into sets_, which stay good as long as that vector does not change.
 */
#include "mxf/metadata/header_metadata.h"

namespace drevo::mxf {
namespace {

/// Fewer bytes than this at the end are taken for padding.
constexpr size_t kSmallestSet = 21;

}  // namespace

HRESULT HeaderMetadata::Parse(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  BigEndianReader rest(bytes_);
  const std::optional<Klv> primer = ParseKlv(rest);
  if (!primer || !kPrimerPackKey.Matches(primer->key) || !primer_.Parse(primer->value)) return E_FAIL;

  while (rest.Remaining() >= kSmallestSet) {
    const std::optional<KlvHeader> header = ParseKlvHeader(rest);
    if (!header || !rest.Holds(header->length, 1)) return E_FAIL;
    const CMetadataObject set({header->key, rest.Bytes(header->length)}, &primer_);
    // The cursor is already behind the value, so an item of another kind is simply stepped over.
    if (!IsHeaderMetadataKey(set.Key())) continue;
    // The first set with a UID wins. An index is kept rather than a pointer, as sets_ may still
    // move while it grows.
    byInstance_.try_emplace(set.GetUL(kTagInstanceUid).value_or(UL{}), sets_.size());
    sets_.push_back(set);
  }
  return S_OK;
}

const CMetadataObject* HeaderMetadata::FindFirst(SetKind kind) const {
  const auto found = std::ranges::find(sets_, kind, KindOf);
  return found != sets_.end() ? &*found : nullptr;
}

const CMetadataObject* HeaderMetadata::FindSetByInstanceUID(const UL& uid) const {
  const auto found = byInstance_.find(uid);
  return found != byInstance_.end() ? &sets_[found->second] : nullptr;
}

const CMetadataObject* HeaderMetadata::Follow(const CMetadataObject& set, LocalTag tag) const {
  const std::optional<UL> uid = set.GetUL(tag);
  return uid ? FindSetByInstanceUID(*uid) : nullptr;
}

std::vector<const CMetadataObject*> HeaderMetadata::FollowAll(const CMetadataObject& set, LocalTag tag) const {
  std::vector<const CMetadataObject*> sets;
  for (const UL& uid : set.GetULBatch(tag)) sets.push_back(FindSetByInstanceUID(uid));
  return sets;
}

}  // namespace drevo::mxf
