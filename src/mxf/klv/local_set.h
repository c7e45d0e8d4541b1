// Local sets, the form of header metadata and index segments: a run of items, each a tag, a length and a value.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "core/copy_values.h"
#include "mxf/klv/klv.h"
#include "mxf/klv/rational.h"

namespace drevo::mxf {

using LocalTag = uint16_t;

/// Says which tags this file has given to the properties that have no fixed one.
class CPrimerPack {
 public:
  bool Parse(ByteView value);
  std::optional<LocalTag> FindTag(const ULPattern& property) const;

 private:
  std::vector<std::pair<LocalTag, UL>> entries_;
};

/// A view of one set; its bytes and its primer must outlive it.
///
/// The first item with a tag counts. A getter gives nothing when the item is absent, lies behind a malformed one or is
/// longer than its type; a shorter one is filled up with zeros.
class CMetadataObject {
 public:
  explicit CMetadataObject(const Klv& set, const CPrimerPack* primer = nullptr) : set_(set), primer_(primer) {}

  const UL& Key() const { return set_.key; }
  /// Whether the last item ends where the set does.
  bool IsWellFormed() const;

  std::optional<ByteView> GetBytes(LocalTag tag) const;
  std::optional<LocalTag> FindTag(const ULPattern& property) const;

  template <std::unsigned_integral T>
  std::optional<T> GetNumber(LocalTag tag) const {
    const std::optional<ByteView> value = GetBytes(tag);
    if (!value || value->size() > sizeof(T)) return std::nullopt;
    return static_cast<T>(BigEndianReader(*value).Unsigned(value->size()));
  }

  template <size_t kSize>
  std::optional<std::array<uint8_t, kSize>> GetArray(LocalTag tag) const {
    const std::optional<ByteView> value = GetBytes(tag);
    if (!value || value->size() > kSize) return std::nullopt;
    std::array<uint8_t, kSize> bytes{};
    CopyValues(*value, bytes.begin());
    return bytes;
  }

  std::optional<UL> GetUL(LocalTag tag) const { return GetArray<sizeof(UL)>(tag); }
  std::optional<Umid> GetUMID(LocalTag tag) const { return GetArray<sizeof(Umid)>(tag); }
  std::optional<Rational> GetRational(LocalTag tag) const;
  /// Empty for a batch that counts more labels than it holds.
  std::vector<UL> GetULBatch(LocalTag tag) const;
  /// Up to the first zero unit.
  std::optional<std::u16string> GetString(LocalTag tag) const;

 private:
  Klv set_;
  const CPrimerPack* primer_;
};

}  // namespace drevo::mxf
