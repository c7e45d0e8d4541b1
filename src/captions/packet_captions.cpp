#include "captions/packet_captions.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "media/ffmpeg/stream_info.h"

namespace drevo {
namespace {

using ByteSpan = std::span<const uint8_t>;

constexpr size_t kPairBytes = 2;
constexpr size_t kAtomHeaderBytes = 8;
constexpr std::u16string_view kAtomKind = u"C608(cdat)";

/// The data of the QuickTime atom at the start of `bytes`, if that is whole, of this type and has a pair.
ByteSpan AtomData(ByteSpan bytes, const char (&type)[5]) {
  BigEndianReader reader(bytes);
  const uint32_t size = reader.U32();
  if (size < kAtomHeaderBytes + kPairBytes || LittleEndianReader(reader.Bytes(4)).U32() != MakeFourcc(type)) return {};
  return reader.Bytes(size - kAtomHeaderBytes);
}

FoundCaptions FindCdpAtom(ByteSpan payload) {
  constexpr uint8_t kTypeAndIdentifier[] = {'c', 'c', 'd', 'p', 0x96, 0x69};
  BigEndianReader reader(payload);
  reader.Skip(sizeof(uint32_t));
  if (!std::ranges::equal(reader.Bytes(sizeof kTypeAndIdentifier), kTypeAndIdentifier)) return {};
  const ByteSpan cdp = payload.subspan(kAtomHeaderBytes);
  if (FindCdpCcData(cdp).empty()) return {};
  return {{MakeCdpItem(cdp)}, {u"C708(ccdp)"}};
}

/// FFmpeg drops the header of a QuickTime caption sample and puts 0xFC before every two bytes that follow, even those
/// of a second atom. No byte of a plain pair has that value: its parity is even.
FoundCaptions FindRewrittenAtoms(ByteSpan payload) {
  constexpr uint8_t kMark = 0xFC;
  std::vector<uint8_t> bytes;
  for (BigEndianReader reader(payload); !reader.AtEnd();) {
    if (reader.U8() != kMark || reader.Remaining() < kPairBytes) return {};
    for (const uint8_t byte : reader.Bytes(kPairBytes)) bytes.push_back(byte);
  }

  ByteSpan field2;
  size_t end = 0;
  while (end < bytes.size() && (field2 = AtomData(ByteSpan(bytes).subspan(end), "cdt2")).empty()) end += kPairBytes;
  return {MakePairItems(ByteSpan(bytes).first(end), field2), {kAtomKind}};
}

FoundCaptions FindEia608(ByteSpan payload) {
  if (const ByteSpan field1 = AtomData(payload, "cdat"); !field1.empty()) {
    return {MakePairItems(field1, AtomData(payload.subspan(kAtomHeaderBytes + field1.size()), "cdt2")), {kAtomKind}};
  }
  if (FoundCaptions found = FindRewrittenAtoms(payload); !found.items.empty()) return found;
  return {MakePairItems(payload), {u"C608(plain)"}};
}

FoundCaptions FindInDvFrame(ByteSpan frame) {
  constexpr size_t kPackOffset = 473;
  constexpr uint8_t kCaptionPack = 0x65;
  BigEndianReader reader(frame);
  reader.Skip(kPackOffset);
  const ByteSpan pairs = reader.U8() == kCaptionPack ? reader.Bytes(sizeof(Cc608Pairs)) : ByteSpan();
  if (pairs.empty()) return {};
  return {{CaptionItem(pairs.begin(), pairs.end())}, {}};
}

FoundCaptions FindInPicture(ByteSpan picture) {
  const ByteSpan userData = FindA53CcData(picture);
  if (userData.empty()) return {};
  return {{CaptionItem(userData.begin(), userData.end())}, {u"ATSC(C708)"}};
}

/// One packet holds all the ancillary data of a frame, so it may have both.
FoundCaptions FindAncillaryData(ByteSpan payload, std::u16string_view cdpKind) {
  FoundCaptions found;
  if (const ByteSpan message = FindScte104Message(payload); !message.empty()) {
    found = {{MakeScte104Item(message)}, {u"SCTE-104"}};
  }
  ByteSpan cdp = FindCdpAncPacket(payload);
  if (cdp.empty()) cdp = FindCdpHeader(payload);
  if (!FindCdpCcData(cdp).empty()) {
    found.items.push_back(MakeCdpItem(cdp));
    found.kinds.push_back(cdpKind);
  }
  return found;
}

FoundCaptions FindInSubtitle(AVCodecID codec, ByteSpan payload) {
  if (codec == AV_CODEC_ID_NONE || codec == AV_CODEC_ID_EIA_608) {
    if (FoundCaptions found = FindCdpAtom(payload); !found.items.empty()) return found;
  }
  return codec == AV_CODEC_ID_EIA_608 ? FindEia608(payload) : FindAncillaryData(payload, u"C708(sub)");
}

}  // namespace

FoundCaptions FindCaptions(const CaptionPacket& packet) {
  switch (packet.type) {
    case MediaType::kAudio: return {};
    case MediaType::kVideo:
      if (packet.codec == AV_CODEC_ID_DVVIDEO) return FindInDvFrame(packet.payload);
      // User data of A/53 rides in pictures that refer to others (MPEG-2, H.264, HEVC): a search through every byte of
      // a picture that stands alone, megabytes of ProRes or DNxHD, could only find them by chance.
      return IsIntraOnly(packet.codec) ? FoundCaptions{} : FindInPicture(packet.payload);
    case MediaType::kSubtitle: return FindInSubtitle(packet.codec, packet.payload);
    default: return FindAncillaryData(packet.payload, u"C708(data)");
  }
}

std::vector<CaptionItem> MakePairItems(ByteSpan field1, ByteSpan field2) {
  std::vector<CaptionItem> items(std::max(field1.size(), field2.size()) / kPairBytes,
                                 CaptionItem(kNoCc608Pairs.begin(), kNoCc608Pairs.end()));
  BigEndianReader first(field1);
  BigEndianReader second(field2);
  for (const std::span<uint8_t> item : items) {
    first.CopyTo(item.first(kPairBytes));
    second.CopyTo(item.last(kPairBytes));
  }
  return items;
}

}  // namespace drevo
