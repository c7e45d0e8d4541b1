// The header metadata of a file: its sets, parsed once, and the strong references between them.
#pragma once

#include <map>
#include <vector>

#include "mxf/metadata/tags.h"

namespace drevo::mxf {

/// Owns the bytes that its sets are views of. Every lookup answers null when there is no such set.
class HeaderMetadata {
 public:
  HeaderMetadata() = default;
  HeaderMetadata(const HeaderMetadata&) = delete;
  HeaderMetadata& operator=(const HeaderMetadata&) = delete;

  /// Takes the primer pack and the sets that follow it, once. E_FAIL when they are malformed.
  HRESULT Parse(std::vector<uint8_t> bytes);

  /// In file order.
  const std::vector<CMetadataObject>& Sets() const { return sets_; }
  const CMetadataObject* FindFirst(SetKind kind) const;
  const CMetadataObject* FindSetByInstanceUID(const UL& uid) const;

  /// The set that the property `tag` of `set` refers to.
  const CMetadataObject* Follow(const CMetadataObject& set, LocalTag tag) const;
  /// The same for a batch of references; null for each that leads nowhere.
  std::vector<const CMetadataObject*> FollowAll(const CMetadataObject& set, LocalTag tag) const;

 private:
  std::vector<uint8_t> bytes_;
  CPrimerPack primer_;
  std::vector<CMetadataObject> sets_;
  std::map<UL, size_t> byInstance_;
};

}  // namespace drevo::mxf
