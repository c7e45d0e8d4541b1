// The names and the properties under which header metadata sets are shown as text.
#pragma once

#include <ranges>

#include "mxf/metadata/tags.h"

namespace drevo::mxf {

enum class PropertyType {
  kUInt8,
  kUInt16,
  kUInt32,
  kUInt64,
  kUuid,
  kLabel,
  kUmid,
  kText,
  kRational,
  kTimestamp,
  kVersion,
  kLabels,
  kReferences,  ///< A batch of strong references: the instance UIDs of other sets.
  kReference,
};

struct Property {
  std::u16string_view name;
  LocalTag tag;
  PropertyType type;
};

struct SetClass {
  SetKind kind;
  std::u16string_view name;
  /// The properties of its base classes, outermost first, and then its own.
  std::array<std::span<const Property>, 4> tables;

  auto Properties() const { return tables | std::views::join; }
};

/// Null for a set that is not shown.
const SetClass* FindSetClass(const CMetadataObject& set);

}  // namespace drevo::mxf
