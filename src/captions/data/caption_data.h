// The byte formats in which captions travel: CEA-708 caption distribution packets (CDPs, SMPTE 334-2), ATSC A/53 user
// data and SCTE-104 messages. A finder answers a part of the bytes that it was given, or none unless the whole
// structure lies inside them.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "drevo/records.h"

namespace drevo {

/// The CEA-608 data of one frame: the two bytes of field 1, then those of field 2.
using Cc608Pairs = std::array<uint8_t, 4>;
/// What a field without data carries, twice.
inline constexpr uint8_t kCc608Filler = 0x80;
inline constexpr Cc608Pairs kNoCc608Pairs = {kCc608Filler, kCc608Filler, kCc608Filler, kCc608Filler};

struct CdpRate {
  uint8_t code = 0;
  uint8_t ccCount = 0;  ///< The triplets in each packet.
};

/// Nothing for a format that CDPs have no code for.
std::optional<CdpRate> CdpFrameRateCode(int32_t formatId);

/// A CDP that carries `pairs` and no CEA-708 service. Above 30 frames a second it has room only for field 1.
std::vector<uint8_t> BuildCdp(const Cc608Pairs& pairs, uint16_t counter, int32_t formatId,
                              const TimecodeRecord* timecode = nullptr);

/// The CDP in the first SMPTE 334 ancillary packet that says it has one.
std::span<const uint8_t> FindCdpAncPacket(std::span<const uint8_t> data);
/// The CDP that starts at the first CDP identifier.
std::span<const uint8_t> FindCdpHeader(std::span<const uint8_t> data);
/// The cc_data section of the CDP at the start of `cdp`.
std::span<const uint8_t> FindCdpCcData(std::span<const uint8_t> cdp);
/// The first valid pair of each field in a cc_data section; zeros for a field without one.
Cc608Pairs GetCc608PairsFromCdp(std::span<const uint8_t> ccData);

/// The first caption user data in a coded picture, from "GA94" to the marker behind its triplets. Data that the end of
/// the picture cuts short keeps its whole triplets.
std::span<const uint8_t> FindA53CcData(std::span<const uint8_t> data);
/// As GetCc608PairsFromCdp, for what FindA53CcData found. A field without a pair has the filler.
Cc608Pairs GetCc608PairsFromA53(std::span<const uint8_t> userData);
/// Adds the triplets of `more` to `userData`, as far as its count can tell them. Both come from FindA53CcData.
void JoinA53CcData(std::vector<uint8_t>& userData, std::span<const uint8_t> more);

/// The message in the first SCTE-104 ancillary packet.
std::span<const uint8_t> FindScte104Message(std::span<const uint8_t> data);

}  // namespace drevo
