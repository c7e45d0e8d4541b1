/*
 * Renders header metadata as text in two ways: the whole tree as an XML document, or one property
 * that a path of names leads to. Both start at the preface, take the list of properties from the
 * class of each set, and descend through its references. The XML writer appends to one string and
 * cuts a set off again when it cannot be finished; the search goes depth first and ends with the
 * first text it finds. They share the formatting of scalars, which adds no line end, so each
 * caller adds what its own output needs.
 */
#include "mxf/metadata/metadata_text.h"

#include <set>

#include "core/text/strings.h"
#include "mxf/metadata/set_classes.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "props/xml/entities.h"

namespace drevo::mxf {
namespace {

using enum PropertyType;

// Counted in UTF-16 units. A document that reaches it is refused whole, not cut short.
constexpr size_t kMaxXmlLength = 131'072;
/// Both walks recurse. The sets of an ordinary file nest six deep.
constexpr size_t kMaxSetDepth = 64;

constexpr std::u16string_view kDocumentHead =
    uR"(<?xml version="1.0" encoding="UTF-8"?>)"
    u"\n<s377mMux:MetadataSets"
    uR"( xmlns:s377mMux="http://www.smpte-ra.org/schemas/434/2006/multiplex/S377M/2004")"
    uR"( xmlns:s377mGroups="http://www.smpte-ra.org/schemas/434/2006/groups/S377M/2004")"
    uR"( xmlns:s380mGroups="http://www.smpte-ra.org/schemas/434/2006/groups/S380M/2004")"
    uR"( xmlns:s335mElements="http://www.smpte-ra.org/schemas/434/2006/properties/S335M")"
    uR"( xmlns:s377mTypes="http://www.smpte-ra.org/schemas/434/2006/types/S377M/2004")"
    uR"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    uR"( xsi:schemaLocation="http://www.smpte-ra.org/schemas/434/2006/multiplex/S377M/2004)"
    u" ../Annex-B/mxf/metadata.xsd\">\n";
constexpr std::u16string_view kDocumentTail = u"</s377mMux:MetadataSets>";

/// One number of a value that has several.
struct Field {
  std::u16string_view name;
  size_t bytes;
};
constexpr Field kRationalFields[] = {{u"Numerator", 4}, {u"Denominator", 4}};
constexpr Field kTimestampFields[] = {{u"Year", 2},   {u"Month", 1},  {u"Day", 1},  {u"Hour", 1},
                                      {u"Minute", 1}, {u"Second", 1}, {u"mSec4", 1}};
constexpr Field kVersionFields[] = {{u"Major", 2}, {u"Minor", 2}, {u"Patch", 2}, {u"Build", 2}, {u"Release", 2}};

/// Zeros for a value that is longer than its fields.
std::vector<uint32_t> ReadFields(ByteView value, std::span<const Field> fields) {
  // The fields are read back to back: 00 00 00 19 00 00 00 01 with kRationalFields gives 25 and 1.
  // Either result has one number for each field, so callers index it without a check.
  BigEndianReader bytes(value);
  std::vector<uint32_t> numbers;
  for (const Field& field : fields) numbers.push_back(static_cast<uint32_t>(bytes.Unsigned(field.bytes)));
  return bytes.AtEnd() ? numbers : std::vector<uint32_t>(fields.size());
}

std::u16string FormatHex(ByteView bytes) {
  std::u16string text;
  for (const uint8_t byte : bytes) text += FormatWide("%02X", byte);
  return text;
}

/// The first three groups come out byte-swapped, and hosts may rely on that.
std::u16string FormatUUIDText(const UL& uuid) {
  // The bytes 00 01 02 03 04 05 06 07 come out as 03020100-0504-0706, and the other eight follow
  // in their stored order. The braces below keep the three reads in sequence.
  LittleEndianReader bytes(uuid);
  const std::array<uint32_t, 3> groups = {bytes.U32(), bytes.U16(), bytes.U16()};
  return FormatWide("%08X-%04X-%04X-", groups[0], groups[1], groups[2]) + FormatHex(bytes.Rest().first(2)) + u"-" +
         FormatHex(bytes.Rest().subspan(2));
}

std::u16string FormatULAsOID(const UL& label) {
  // The first four bytes of the label are not looked at. Each of the other twelve becomes a
  // decimal number, so 0x0d is written as .13.
  std::u16string text = u"urn:oid:1.2.52";
  for (const uint8_t byte : ByteView(label).subspan(4)) text += FormatWide(".%u", byte);
  return text;
}

/// The text of a number or an identifier.
std::u16string FormatScalar(const CMetadataObject& set, const Property& property) {
  // Both callers know that the item is there, so a zero from an empty number stands for a value
  // longer than its type.
  const auto decimal = [](auto number) { return FormatWide("%" PRIu64, uint64_t{number.value_or(0)}); };
  switch (property.type) {
    case kUInt8: return decimal(set.GetNumber<uint8_t>(property.tag));
    case kUInt16: return decimal(set.GetNumber<uint16_t>(property.tag));
    case kUInt32: return decimal(set.GetNumber<uint32_t>(property.tag));
    case kUuid: return FormatUUIDText(set.GetUL(property.tag).value_or(UL{}));
    case kLabel: return FormatULAsOID(set.GetUL(property.tag).value_or(UL{}));
    case kUmid: return u"0x" + FormatHex(set.GetUMID(property.tag).value_or(Umid{}));
    default: return decimal(set.GetNumber<uint64_t>(property.tag));
  }
}

std::optional<std::u16string> FormatPropertyValue(const CMetadataObject& set, const Property& property) {
  const std::optional<ByteView> value = set.GetBytes(property.tag);
  if (!value) return std::nullopt;
  // Rationals, versions, scalars and a list with labels in it end with a line break; text,
  // timestamps and references do not.
  switch (property.type) {
    case kText: return set.GetString(property.tag);
    case kRational: {
      const std::vector<uint32_t> n = ReadFields(*value, kRationalFields);
      return FormatWide("%u/%u\n", n[0], n[1]);
    }
    case kTimestamp: {
      const std::vector<uint32_t> n = ReadFields(*value, kTimestampFields);
      return FormatWide("%04u/%02u/%02u %02u:%02u:%02u.%04u", n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
    }
    case kVersion: {
      const std::vector<uint32_t> n = ReadFields(*value, kVersionFields);
      return FormatWide("%u.%u.%u.%u.%u\n", n[0], n[1], n[2], n[3], n[4]);
    }
    case kLabels: {
      std::vector<std::u16string> labels;
      for (const UL& label : set.GetULBatch(property.tag)) labels.push_back(FormatULAsOID(label));
      return labels.empty() ? u"" : JoinStrings(labels, u"|\n") + u"\n";
    }
    case kReference:
    case kReferences: return u"Undefined Tag (" + std::u16string(property.name) + FormatWide(", 0x%04x)", property.tag);
    default: return FormatScalar(set, property) + u"\n";
  }
}

// Serves for one document, since Write moves the text out and never resets the count. The path
// holds the sets that are open, from the preface down to the current one.
class XmlWriter {
 public:
  explicit XmlWriter(const HeaderMetadata& metadata) : metadata_(metadata) {}

  std::optional<std::u16string> Write() {
    const CMetadataObject* preface = metadata_.FindFirst(SetKind::kPreface);
    Append({kDocumentHead});
    if (!CanEnter(preface) || !WriteSet(*preface)) return std::nullopt;
    Append({kDocumentTail});
    // WriteSet looks at the limit only on entering a set, so the properties of the last one may
    // have gone past it. This also catches a limit that was reached inside a batch, whose failure
    // goes no further up.
    if (written_ >= kMaxXmlLength) return std::nullopt;
    return std::move(text_);
  }

 private:
  /// A set that is being written counts as missing, which breaks every cycle.
  bool CanEnter(const CMetadataObject* set) const {
    // Sets are compared by address and only with those still open, so a set that two others refer
    // to is written twice. WriteSet relies on the class having been found here.
    return set && FindSetClass(*set) && path_.size() < kMaxSetDepth && std::ranges::find(path_, set) == path_.end();
  }

  /// Writes all of the set or nothing.
  bool WriteSet(const CMetadataObject& set) {
    if (!set.IsWellFormed() || written_ >= kMaxXmlLength) return false;
    const SetClass& setClass = *FindSetClass(set);
    // Marks where to cut if a property fails. The cut takes the text of nested sets with it, but
    // leaves written_ as it is.
    const size_t start = text_.size();
    Append({u"<s377mGroups:", setClass.name, u" "});
    if (const std::optional<UL> generation = set.GetUL(kTagGenerationUid)) {
      Append({u"s335mElements:LinkedGenerationID=\"urn:uuid:", FormatUUIDText(*generation), u"\" "});
    }
    const UL instance = set.GetUL(kTagInstanceUid).value_or(UL{});
    Append({u"s335mElements:InstanceID=\"urn:uuid:", FormatUUIDText(instance), u"\">\n"});

    path_.push_back(&set);
    const bool complete =
        std::ranges::all_of(setClass.Properties(), [&](const Property& each) { return WriteProperty(set, each); });
    path_.pop_back();
    Append({u"</s377mGroups:", setClass.name, u">\n"});
    if (!complete) text_.resize(start);
    return complete;
  }

  bool WriteProperty(const CMetadataObject& set, const Property& property) {
    const std::optional<ByteView> value = set.GetBytes(property.tag);
    // An absent property counts as written, so it does not cost the set its place.
    if (!value) return true;
    const std::u16string element = u"s335mElements:" + std::u16string(property.name);
    switch (property.type) {
      // The string is there because the item was found above. It comes from the file as it is and
      // needs escaping; the other leaves are made of digits, hexadecimal and fixed words.
      case kText: WriteLeaf(element, XmlEscape(*set.GetString(property.tag))); break;
      case kUuid: WriteLeaf(element, u"urn:uuid:" + FormatScalar(set, property)); break;
      case kRational: WriteFields(element, *value, kRationalFields); break;
      case kTimestamp: WriteFields(element, *value, kTimestampFields); break;
      case kVersion: WriteFields(element, *value, kVersionFields); break;
      case kLabels: WriteLabels(element, set.GetULBatch(property.tag)); break;
      // The answer is ignored: when one set of a batch fails, those written before it stay, those
      // behind it are left out, and the owner still counts as complete.
      case kReferences: WriteSets(element, metadata_.FollowAll(set, property.tag)); break;
      case kReference: {
        const CMetadataObject* target = metadata_.Follow(set, property.tag);
        // A target that is missing, unknown, too deep or already open leaves the property out. One
        // that was entered and then failed makes the owner fail too, and so on upwards until a
        // batch absorbs it.
        return !CanEnter(target) || WriteSets(element, {target});
      }
      default: WriteLeaf(element, FormatScalar(set, property));
    }
    return true;
  }

  /// Stops at the first set that cannot be written, and says whether there was none.
  bool WriteSets(std::u16string_view element, const std::vector<const CMetadataObject*>& sets) {
    if (sets.empty()) return true;
    Append({u"<", element, u">\n"});
    // FollowAll gives null for a reference that leads nowhere; CanEnter must come first, as it
    // stops that before the dereference.
    const bool all =
        std::ranges::all_of(sets, [&](const CMetadataObject* set) { return CanEnter(set) && WriteSet(*set); });
    Append({u"</", element, u">\n"});
    return all;
  }

  void WriteLabels(std::u16string_view element, const std::vector<UL>& labels) {
    if (labels.empty()) return;
    Append({u"<", element, u">\n"});
    for (const UL& label : labels) WriteLeaf(u"s335mElements:Element", FormatULAsOID(label));
    Append({u"</", element, u">\n"});
  }

  void WriteFields(std::u16string_view element, ByteView value, std::span<const Field> fields) {
    const std::vector<uint32_t> numbers = ReadFields(value, fields);
    Append({u"<", element, u">\n"});
    for (size_t i = 0; i < fields.size(); ++i) {
      WriteLeaf(u"s377mTypes:" + std::u16string(fields[i].name), FormatWide("%u", numbers[i]));
    }
    Append({u"</", element, u">\n"});
  }

  void WriteLeaf(std::u16string_view element, std::u16string_view text) {
    // Writes the text unescaped, so a caller with text from the file must escape it first.
    Append({u"<", element, u">", text, u"</", element, u">\n"});
  }

  // All output passes through here, which keeps written_ complete. The pieces may view
  // temporaries, as those live until the call returns.
  void Append(std::initializer_list<std::u16string_view> pieces) {
    for (const std::u16string_view piece : pieces) {
      text_ += piece;
      written_ += piece.size();
    }
  }

  const HeaderMetadata& metadata_;
  std::vector<const CMetadataObject*> path_;
  std::u16string text_;
  /// Counts what was taken back as well, and so bounds the work however often sets refer to each other.
  size_t written_ = 0;
};

// Looks for a path of names in which sets may be left out. For A::B, sets are passed through until
// one of class A takes the first name; then the first B in it or below it answers. B is never
// taken for a property while A is still wanted.
class PropertySearch {
 public:
  explicit PropertySearch(const HeaderMetadata& metadata) : metadata_(metadata) {}

  std::optional<std::u16string> Find(const CMetadataObject* set, std::span<const std::u16string> names, size_t depth) {
    const SetClass* setClass = set ? FindSetClass(*set) : nullptr;
    if (!setClass || depth >= kMaxSetDepth) return std::nullopt;
    if (!names.empty() && EqualsNoCase(setClass->name, names.front())) names = names.subspan(1);
    // The names left are a tail of the same path in every call, so their number alone tells which
    // they are.
    if (!searched_.emplace(set, names.size()).second) return std::nullopt;

    for (const Property& property : setClass->Properties()) {
      // With no names left, the path ended at a set, and its first property answers for it. A
      // matching property that is absent gives nothing for this set, and the caller goes on to its
      // next target.
      if (names.empty() || (names.size() == 1 && EqualsNoCase(property.name, names.front()))) {
        return FormatPropertyValue(*set, property);
      }
      // Targets are searched before the later properties of this set, so a match below an earlier
      // reference wins over one that stands here further on.
      for (const CMetadataObject* target : TargetsOf(*set, property)) {
        if (std::optional<std::u16string> text = Find(target, names, depth + 1)) return text;
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<const CMetadataObject*> TargetsOf(const CMetadataObject& set, const Property& property) const {
    if (property.type == kReference) return {metadata_.Follow(set, property.tag)};
    if (property.type == kReferences) return metadata_.FollowAll(set, property.tag);
    return {};
  }

  const HeaderMetadata& metadata_;
  /// Each set with the number of names that were left for it: a second visit would find no more than the first.
  std::set<std::pair<const CMetadataObject*, size_t>> searched_;
};

}  // namespace

std::optional<std::u16string> WriteMetadataXML(const HeaderMetadata& metadata) { return XmlWriter(metadata).Write(); }

std::optional<std::u16string> GetPropertyText(const HeaderMetadata& metadata, std::u16string_view path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::u16string> names = SplitBySubstringToArray(path, u"::");
  // Cuts the path at its first empty name: A, an empty name and B leave A alone. If nothing is
  // left, the first property of the preface answers.
  names.erase(std::ranges::find(names, u""), names.end());
  return PropertySearch(metadata).Find(metadata.FindFirst(SetKind::kPreface), names, 0);
}

}  // namespace drevo::mxf
