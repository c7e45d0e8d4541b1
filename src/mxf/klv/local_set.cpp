/*
 * Finds items by walking the bytes of a set from the front at each lookup, without building a
 * table. The typed getters rest on GetBytes. For a property without a fixed tag, a caller first
 * asks FindTag, which goes to the primer when the set has one.
 */
#include "mxf/klv/local_set.h"

namespace drevo::mxf {

bool CPrimerPack::Parse(ByteView value) {
  constexpr size_t kEntrySize = sizeof(LocalTag) + sizeof(UL);
  BigEndianReader bytes(value);
  const uint32_t count = bytes.U32();
  // Checked before the resize, so that a damaged count cannot ask for more memory than the entries
  // present need, at 18 bytes each.
  if (bytes.U32() != kEntrySize || !bytes.Holds(count, kEntrySize)) return false;
  entries_.resize(count);
  for (auto& [tag, property] : entries_) {
    tag = bytes.U16();
    bytes.CopyTo(property);
  }
  return true;
}

std::optional<LocalTag> CPrimerPack::FindTag(const ULPattern& property) const {
  for (const auto& [tag, label] : entries_) {
    if (property.Matches(label)) return tag;
  }
  return std::nullopt;
}

bool CMetadataObject::IsWellFormed() const {
  BigEndianReader items(set_.value);
  while (!items.AtEnd()) {
    items.Skip(sizeof(LocalTag));
    items.Skip(items.U16());
  }
  return items.Ok();
}

std::optional<ByteView> CMetadataObject::GetBytes(LocalTag tag) const {
  for (BigEndianReader items(set_.value); !items.AtEnd();) {
    const LocalTag itemTag = items.U16();
    const ByteView value = items.Bytes(items.U16());
    // The cursor is asked after the value was taken, so an item whose length runs past the set is
    // not returned.
    if (itemTag == tag && items.Ok()) return value;
  }
  return std::nullopt;
}

std::optional<LocalTag> CMetadataObject::FindTag(const ULPattern& property) const {
  return primer_ ? primer_->FindTag(property) : std::nullopt;
}

std::optional<Rational> CMetadataObject::GetRational(LocalTag tag) const {
  const auto value = GetArray<sizeof(Rational)>(tag);
  if (!value) return std::nullopt;
  BigEndianReader terms(*value);
  // Braces evaluate from left to right, so the numerator is read first.
  return Rational{terms.U32(), terms.U32()};
}

std::vector<UL> CMetadataObject::GetULBatch(LocalTag tag) const {
  BigEndianReader bytes(GetBytes(tag).value_or(ByteView()));
  const uint32_t count = bytes.U32();
  bytes.Skip(sizeof(uint32_t));  // The size of an item.
  // A count that the bytes cannot hold becomes zero labels before anything is allocated.
  std::vector<UL> labels(bytes.Holds(count, sizeof(UL)) ? count : 0);
  for (UL& label : labels) bytes.CopyTo(label);
  return labels;
}

std::optional<std::u16string> CMetadataObject::GetString(LocalTag tag) const {
  const std::optional<ByteView> value = GetBytes(tag);
  if (!value) return std::nullopt;
  std::u16string text;
  BigEndianReader units(*value);
  while (const char16_t unit = units.U16()) text += unit;
  return text;
}

}  // namespace drevo::mxf
