/*
 * Wraps caption data in byte items that tell their own kind, and hangs them on frames as named
 * data. Size marks bare pairs, and the first four bytes mark the other forms. The Make functions
 * put such a tag in front; FormOf reads it back for PairsOf and AttachCaptionItem, which choose
 * their path by it. MakeC708FromC608 works on the frame alone, turning the pairs attached there
 * into a CDP.
 */
#include "captions/data/caption_item.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/copy_values.h"
#include "media/format/video_format_table.h"
#include "props/attribute_text.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr size_t kTagBytes = 4;
constexpr uint32_t kA53Tag = MakeFourcc("GA94");
constexpr uint32_t kCdpTag = MakeFourcc("ccdp");
constexpr uint32_t kScte104Tag = MakeFourcc("SCTE");

constexpr char16_t kPairsName[] = u"C608";
constexpr char16_t kA53Name[] = u"GA94";
constexpr char16_t kCdpName[] = u"C708";
constexpr char16_t kScte104Name[] = u"SCTE-104";

// Writes the tag lowest byte first, the order in which FormOf reads it back.
CaptionItem Tagged(uint32_t tag, std::span<const uint8_t> body) {
  CaptionItem item(kTagBytes + body.size());
  for (size_t i = 0; i < kTagBytes; ++i) item[i] = static_cast<uint8_t>(tag >> 8 * i);
  CopyValues(body, item.begin() + kTagBytes);
  return item;
}

void Attach(IPlatformFrame& frame, const char16_t* name, std::span<const uint8_t> bytes) {
  frame.SetNamedData(name, static_cast<uint32_t>(bytes.size()), bytes.data());
}

// Reads six single bytes behind the first four, so a message needs ten. A shorter one gets no text
// at all, not part of a header.
void AttachScte104Header(IPlatformFrame& frame, std::span<const uint8_t> message) {
  constexpr size_t kOperationAndSizeBytes = 4;
  constexpr std::u16string_view kFields[] = {u"protocol_version", u"AS_index",       u"message_number",
                                             u"DPI_PID_index1",   u"DPI_PID_index2", u"SCTE35_protocol_version"};
  BigEndianReader reader(message);
  reader.Skip(kOperationAndSizeBytes);
  const XMLNodePtr header = CreateNode(u"scte-104");
  for (const std::u16string_view field : kFields) Set(header, field, reader.U8());
  if (reader.Ok()) frame.SetNamedText(kScte104Name, SaveAttributesToText(header).c_str());
}

bool HasNamedData(IPlatformFrame& frame, const char16_t* name) {
  uint32_t bytes = 0;
  uint64_t value = 0;
  return frame.GetNamedValue(name, &bytes, &value) == S_OK;
}

}  // namespace

CaptionForm FormOf(std::span<const uint8_t> item) {
  // The size is tested before the tag, so four bytes count as pairs whatever they spell.
  if (item.size() == sizeof(Cc608Pairs)) return CaptionForm::kPairs;
  switch (LittleEndianReader(item).U32()) {
    case kA53Tag: return CaptionForm::kA53;
    case kCdpTag: return CaptionForm::kCdp;
    case kScte104Tag: return CaptionForm::kScte104;
    default: return CaptionForm::kNone;
  }
}

CaptionItem MakeCdpItem(std::span<const uint8_t> cdp) { return Tagged(kCdpTag, cdp); }

// The count is not read, and all that follows the header is kept: a packet of 12 bytes gives 4 of
// tag and 9 of body.
CaptionItem MakeCdpItemFromAncPacket(std::span<const uint8_t> packet) {
  constexpr size_t kAncHeaderBytes = 3;
  return packet.size() > kAncHeaderBytes ? MakeCdpItem(packet.subspan(kAncHeaderBytes)) : CaptionItem();
}

CaptionItem MakeScte104Item(std::span<const uint8_t> message) { return Tagged(kScte104Tag, message); }

Cc608Pairs PairsOf(std::span<const uint8_t> item) {
  switch (FormOf(item)) {
    case CaptionForm::kPairs: return {item[0], item[1], item[2], item[3]};
    // "GA94" is part of the user data and stays on; the tag of a CDP was added here and must come
    // off first.
    case CaptionForm::kA53: return GetCc608PairsFromA53(item);
    case CaptionForm::kCdp: return GetCc608PairsFromCdp(FindCdpCcData(item.subspan(kTagBytes)));
    default: return {};
  }
}

void AttachCaptionItem(IPlatformFrame& frame, std::span<const uint8_t> item) {
  switch (FormOf(item)) {
    case CaptionForm::kA53: return Attach(frame, kA53Name, item);
    case CaptionForm::kCdp: return Attach(frame, kCdpName, item);
    case CaptionForm::kScte104:
      Attach(frame, kScte104Name, item);
      // The fields are counted from the start of the message, so the tag is cut off here; the
      // named data keeps it.
      return AttachScte104Header(frame, item.subspan(kTagBytes));
    default: return;
  }
}

void AttachPairs(IPlatformFrame& frame, const Cc608Pairs& pairs) { Attach(frame, kPairsName, pairs); }

bool MakeC708FromC608(IPlatformFrame& frame, uint16_t counter) {
  uint32_t bytes = 0;
  uint64_t address = 0;
  Cc608Pairs pairs;
  // The value is the address of the bytes, so their number is checked before four are copied.
  if (frame.GetNamedValue(kPairsName, &bytes, &address) != S_OK || bytes < pairs.size()) return false;
  if (HasNamedData(frame, kCdpName) || HasNamedData(frame, kA53Name)) return false;
  std::copy_n(reinterpret_cast<const uint8_t*>(address), pairs.size(), pairs.begin());

  FormatDescriptor format;
  frame.GetFormat(&format, nullptr);
  Attach(frame, kCdpName, MakeCdpItem(BuildCdp(pairs, counter, format.video.formatId & kFormatIdMask)));
  return true;
}

}  // namespace drevo
