/*
 * Finds and reads closed-caption triplets in raw bytes, wrapped either as a CDP or as A/53 user
 * data, builds CDPs, and finds SCTE-104 messages. The finders return views into the caller's
 * bytes, so those bytes must outlive the result, and an empty view means that nothing acceptable
 * was found. For a CDP, the result of FindCdpAncPacket or FindCdpHeader goes to FindCdpCcData, and
 * that section to GetCc608PairsFromCdp. The result of FindA53CcData goes straight to
 * GetCc608PairsFromA53, or is copied and extended by JoinA53CcData. Nothing is kept between calls.
 */
#include "captions/data/caption_data.h"

#include <algorithm>
#include <numeric>

#include "core/byte_reader.h"
#include "primitives/vector/search.h"

namespace drevo {
namespace {

using ByteSpan = std::span<const uint8_t>;

// A triplet is five marker bits, a valid bit and a type, and then two bytes of data.
constexpr size_t kTripletBytes = 3;
constexpr uint8_t kCountMask = 0x1F;
constexpr uint8_t kValidAndTypeMask = 0x07;
constexpr uint8_t kField1Triplet = 0xFC;
constexpr uint8_t kField2Triplet = 0xFD;
// The valid bit, 0x04, is clear here, so neither HasValidTriplet nor FirstPairs takes padding for
// captions.
constexpr uint8_t kPaddingTriplet = 0xFA;

constexpr uint8_t kCdpIdentifier[] = {0x96, 0x69};
constexpr size_t kCdpLengthOffset = 2;
constexpr size_t kCdpFlagsOffset = 4;
// Identifier (2), length, rate, flags and counter (2), as BuildCdp writes them.
constexpr size_t kCdpHeaderBytes = 7;
constexpr uint8_t kTimecodePresent = 0x80;
constexpr uint8_t kCcDataPresent = 0x40;
constexpr uint8_t kTimecodeSection = 0x71;
constexpr size_t kTimecodeSectionBytes = 5;
constexpr uint8_t kCcDataSection = 0x72;
constexpr size_t kCcDataHeaderBytes = 2;
constexpr uint8_t kFooterSection = 0x74;

constexpr uint8_t kA53CaptionStart[] = {'G', 'A', '9', '4', 3};
constexpr size_t kA53CountOffset = 5;
constexpr size_t kA53HeaderBytes = 7;
constexpr size_t kA53MarkerBytes = 1;

/// What is left of `data` from `skip` bytes into the first `pattern` on.
ByteSpan From(ByteSpan data, ByteSpan pattern, size_t skip = 0) {
  int32_t index = -1;
  FindByteString_8u(data.data(), static_cast<int32_t>(data.size()), pattern.data(),
                    static_cast<int32_t>(pattern.size()), &index);
  // The skip is clamped, so a match too near the end gives an empty span instead of an offset out
  // of range.
  return index < 0 ? ByteSpan() : data.subspan(std::min(index + skip, data.size()));
}

// Trusts the length byte but does not look at the identifier, which is left to the caller. Bytes
// after the stated length are cut off; a length below 7 or beyond `data` gives an empty span.
ByteSpan CdpAtStartOf(ByteSpan data) {
  if (data.size() < kCdpHeaderBytes) return {};
  const size_t length = data[kCdpLengthOffset];
  return length >= kCdpHeaderBytes && length <= data.size() ? data.first(length) : ByteSpan();
}

// The count byte may promise more than is there, so whole triplets that fit decide: 18 bytes leave
// (18 - 7 - 1) / 3 = 3 triplets, even if the count says 5.
ByteSpan A53Triplets(ByteSpan userData) {
  if (userData.size() < kA53HeaderBytes + kA53MarkerBytes) return {};
  const size_t room = (userData.size() - kA53HeaderBytes - kA53MarkerBytes) / kTripletBytes;
  return userData.subspan(kA53HeaderBytes,
                          std::min<size_t>(userData[kA53CountOffset] & kCountMask, room) * kTripletBytes);
}

bool HasValidTriplet(ByteSpan triplets) {
  for (size_t at = 0; at < triplets.size(); at += kTripletBytes) {
    // From 0xFC up, all five marker bits and the valid bit are set, whatever the type.
    if (triplets[at] >= kField1Triplet) return true;
  }
  return false;
}

/// `pairs` with the first valid pair of each field in place of what it held.
Cc608Pairs FirstPairs(ByteSpan triplets, Cc608Pairs pairs) {
  for (size_t offset = 0; const uint8_t field : {kField1Triplet, kField2Triplet}) {
    for (size_t at = 0; at + kTripletBytes <= triplets.size(); at += kTripletBytes) {
      // Compares the valid bit and the type but ignores the marker bits, unlike HasValidTriplet.
      if ((triplets[at] ^ field) & kValidAndTypeMask) continue;
      std::copy_n(&triplets[at + 1], 2, &pairs[offset]);
      break;
    }
    offset += 2;
  }
  return pairs;
}

// Each value is cut to its low byte, so `counter >> 8, counter` stores 0x1234 as 0x12, 0x34.
template <class... Values>
void Append(std::vector<uint8_t>& bytes, Values... values) {
  (bytes.push_back(static_cast<uint8_t>(values)), ...);
}

void AppendTimecodeSection(std::vector<uint8_t>& cdp, const TimecodeRecord& timecode) {
  // The mask keeps large tens out of the flag bits above them. Hours do not wrap at 24: 25 gives
  // 0x25, but 123 gives 0x03.
  const auto bcd = [](uint32_t value, uint32_t tensMask) { return (value / 10 & tensMask) << 4 | value % 10; };
  const auto flag = [&](uint32_t bit) { return timecode.flags & bit ? 0x80 : 0; };
  Append(cdp, kTimecodeSection, 0xC0 | bcd(timecode.hours, 3), 0x80 | bcd(timecode.minutes, 7),
         flag(kTimecodeSecondField) | bcd(timecode.seconds, 7), flag(kTimecodeDropFrame) | bcd(timecode.frames, 3));
}

}  // namespace

// Rate times count stays at about 600 triplets a second: 24 x 25, 25 x 24, 30 x 20, 50 x 12, 60 x
// 10. Interlaced formats count as frames, so 50i shares the entry of 25p.
std::optional<CdpRate> CdpFrameRateCode(int32_t formatId) {
  switch (formatId) {
    // clang-format off
    case eMVF_NTSC_2398p: case eMVF_HD1080_2398p: case eMVF_2K_2398p: return CdpRate{1, 25};
    case eMVF_HD1080_24p: case eMVF_2K_24p: return CdpRate{2, 25};
    case eMVF_PAL: case eMVF_PAL_16x9: case eMVF_HD1080_25p: case eMVF_HD1080_50i: case eMVF_2K_25p: return CdpRate{3, 24};
    case eMVF_NTSC: case eMVF_NTSC_16x9: case eMVF_HD1080_2997p: case eMVF_HD1080_5994i: return CdpRate{4, 20};
    case eMVF_HD1080_30p: case eMVF_HD1080_60i: return CdpRate{5, 20};
    case eMVF_HD720_50p: case eMVF_HD1080_50p: return CdpRate{6, 12};
    case eMVF_HD720_5994p: case eMVF_HD1080_5994p: return CdpRate{7, 10};
    case eMVF_HD720_60p: case eMVF_HD1080_60p: return CdpRate{8, 10};
    default: return std::nullopt;
      // clang-format on
  }
}

std::vector<uint8_t> BuildCdp(const Cc608Pairs& pairs, uint16_t counter, int32_t formatId,
                              const TimecodeRecord* timecode) {
  constexpr CdpRate kUnknownRate{0xF, 2};
  // Higher codes, the unknown rate's 0xF among them, carry the field 1 pair alone; pairs[2] and
  // pairs[3] are then not written.
  constexpr uint8_t kLastCodeWithField2 = 5;
  const CdpRate rate = CdpFrameRateCode(formatId).value_or(kUnknownRate);

  std::vector<uint8_t> cdp;
  Append(cdp, kCdpIdentifier[0], kCdpIdentifier[1], 0, rate.code << 4 | 0x0F);
  // These bits must agree with the sections that follow, since FindCdpCcData relies on them.
  Append(cdp, (timecode ? kTimecodePresent : 0) | kCcDataPresent | 0x01, counter >> 8, counter);
  if (timecode) AppendTimecodeSection(cdp, *timecode);

  Append(cdp, kCcDataSection, 0xE0 | rate.ccCount);
  // Fixed before the pairs go in, so that padding fills the section to exactly the announced
  // count: at 50p, one pair and 11 padding triplets.
  const size_t tripletsEnd = cdp.size() + rate.ccCount * kTripletBytes;
  Append(cdp, kField1Triplet, pairs[0], pairs[1]);
  if (rate.code <= kLastCodeWithField2) Append(cdp, kField2Triplet, pairs[2], pairs[3]);
  while (cdp.size() < tripletsEnd) Append(cdp, kPaddingTriplet, 0, 0);

  Append(cdp, kFooterSection, counter >> 8, counter, 0);
  // The length must be in place before the sum is taken. It fits a byte: 13 + 3 x 20 = 73 for
  // NTSC, 5 more with a timecode, and 93 at most.
  cdp[kCdpLengthOffset] = static_cast<uint8_t>(cdp.size());
  // The last byte is still 0 here and becomes whatever brings the sum of all bytes to 0 modulo
  // 256: a sum of 0x1234 gives 0xCC.
  cdp.back() = static_cast<uint8_t>(-std::accumulate(cdp.begin(), cdp.end(), 0));
  return cdp;
}

ByteSpan FindCdpAncPacket(ByteSpan data) {
  constexpr uint8_t kFlagAndIdentifiers[] = {0x00, 0xFF, 0xFF, 0x61, 0x01};
  constexpr size_t kDataCountBytes = 1;
  // Skips the five matched bytes and the data count, whose value is not used; the CDP's own length
  // byte sets the end.
  return CdpAtStartOf(From(data, kFlagAndIdentifiers, sizeof kFlagAndIdentifiers + kDataCountBytes));
}

ByteSpan FindCdpHeader(ByteSpan data) { return CdpAtStartOf(From(data, kCdpIdentifier)); }

ByteSpan FindCdpCcData(ByteSpan cdp) {
  cdp = CdpAtStartOf(cdp);
  if (cdp.empty() || !(cdp[kCdpFlagsOffset] & kCcDataPresent)) return {};
  ByteSpan rest = cdp.subspan(kCdpHeaderBytes);
  // A timecode flag without its section skips nothing, so the caption section is still found
  // directly after the header.
  if ((cdp[kCdpFlagsOffset] & kTimecodePresent) && rest.size() >= kTimecodeSectionBytes &&
      rest[0] == kTimecodeSection) {
    rest = rest.subspan(kTimecodeSectionBytes);
  }
  if (rest.size() < kCcDataHeaderBytes || rest[0] != kCcDataSection) return {};
  // The two header bytes stay in the result, and GetCc608PairsFromCdp counts on them.
  return BigEndianReader(rest).Bytes(kCcDataHeaderBytes + (rest[1] & kCountMask) * kTripletBytes);
}

Cc608Pairs GetCc608PairsFromCdp(ByteSpan ccData) {
  // The clamp lets an empty result of FindCdpCcData pass through. A field without a valid triplet
  // keeps its value-initialized pair, whereas GetCc608PairsFromA53 starts from kNoCc608Pairs.
  return FirstPairs(ccData.subspan(std::min(kCcDataHeaderBytes, ccData.size())), {});
}

ByteSpan FindA53CcData(ByteSpan data) {
  const ByteSpan userData = From(data, kA53CaptionStart);
  const ByteSpan triplets = A53Triplets(userData);
  // A non-empty list of triplets proves that the header and the marker byte are there too, so
  // `first` stays within `userData`.
  return HasValidTriplet(triplets) ? userData.first(kA53HeaderBytes + triplets.size() + kA53MarkerBytes) : ByteSpan();
}

Cc608Pairs GetCc608PairsFromA53(ByteSpan userData) { return FirstPairs(A53Triplets(userData), kNoCc608Pairs); }

// `userData` must end with its marker byte, as FindA53CcData returns it, and `more` must not point
// into it, because the insertion may move its bytes.
void JoinA53CcData(std::vector<uint8_t>& userData, ByteSpan more) {
  const size_t held = A53Triplets(userData).size();
  const ByteSpan offered = A53Triplets(more);
  // The count has five bits, so 31 triplets (93 bytes) is the limit: with 20 held and 20 offered,
  // the first 11 are added and the rest dropped.
  const ByteSpan added = offered.first(std::min(offered.size(), kCountMask * kTripletBytes - held));
  userData.insert(userData.end() - kA53MarkerBytes, added.begin(), added.end());
  // Taken only after the insertion, which could leave an earlier reference dangling.
  uint8_t& count = userData[kA53CountOffset];
  // The upper three bits of the count byte are kept as they were.
  count = static_cast<uint8_t>((count & ~kCountMask) | (held + added.size()) / kTripletBytes);
}

ByteSpan FindScte104Message(ByteSpan data) {
  constexpr uint8_t kIdentifiers[] = {0x41, 0x07};
  constexpr size_t kAncHeaderBytes = 4;  // With the data count and the payload descriptor.
  constexpr uint16_t kMultipleOperations = 0xFFFF;
  constexpr size_t kShortestSingle = 9;
  constexpr size_t kShortestMultiple = 18;
  constexpr size_t kProtocolVersionOffset = 4;
  constexpr size_t kScte35VersionOffset = 9;
  constexpr size_t kTimeTypeOffset = 10;
  constexpr uint8_t kLastTimeType = 3;

  const ByteSpan rest = From(data, kIdentifiers, kAncHeaderBytes);
  BigEndianReader header(rest);
  const uint16_t operation = header.U16();
  // A second reader starts again at the operation, because the size that `header` reads next
  // counts from there, including the four bytes already read.
  const ByteSpan message = BigEndianReader(rest).Bytes(header.U16());
  if (message.size() < kShortestSingle || message[kProtocolVersionOffset] != 0) return {};

  // The size tests come first, since they make the offsets 4, 9 and 10 readable. A single
  // operation must lie in 0x0000-0x00FF or 0x8000-0xBFFF, which weeds out chance matches of the
  // two identifier bytes.
  const bool valid = operation == kMultipleOperations
                         ? message.size() >= kShortestMultiple && message[kScte35VersionOffset] == 0 &&
                               message[kTimeTypeOffset] <= kLastTimeType
                         : operation <= 0x00FF || (operation >= 0x8000 && operation <= 0xBFFF);
  return valid ? message : ByteSpan();
}

}  // namespace drevo
