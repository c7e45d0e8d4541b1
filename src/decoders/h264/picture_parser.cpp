/*
 * Groups a run of NAL units into pictures and passes each to a callback. Parse reads slice headers
 * against the stored parameter sets and gathers slices until a unit shows that the picture is
 * over. EndPicture then looks up the sets and calls the handler. Sets are stored only after that,
 * so a new one cannot replace those the finished picture was parsed with.
 */
#include "decoders/h264/picture_parser.h"

#include <algorithm>
#include <utility>

namespace drevo::h264 {
namespace {

enum UnitType { kSlice = 1, kIdrSlice = 5, kSei = 6, kSps = 7, kPps = 8, kPrefix = 14, kExtensionSlice = 20 };

int TypeOf(ByteSpan unit) { return unit[0] & 0x1F; }

bool HasSoundHeader(ByteSpan unit) {
  constexpr uint8_t kForbiddenBit = 0x80;
  constexpr size_t kExtendedHeaderBytes = 4;
  const bool extended = TypeOf(unit) == kPrefix || TypeOf(unit) == kExtensionSlice;
  // Types 14 and 20 carry three more header bytes after the first.
  return !(unit[0] & kForbiddenBit) && (!extended || unit.size() >= kExtendedHeaderBytes);
}

std::optional<SliceHeaderRecord> ParseSlice(const ParameterSets& sets, ByteSpan unit) {
  // Bounds the bytes unescaped for each slice; the stored unit keeps its full length.
  constexpr size_t kLongestHeader = 4096;
  const ByteSpan start = unit.first(std::min(unit.size(), kLongestHeader));
  // The shift leaves just the two reference bits because HasSoundHeader has already refused a set
  // top bit.
  return ParseSliceHeader(sets, TypeOf(unit) == kIdrSlice, unit[0] >> 5, RemoveEmulationPrevention(start.subspan(1)));
}

}  // namespace

HRESULT H264ParserState::Parse(std::span<const ByteSpan> units, const PictureHandler& onPicture) {
  std::vector<Slice> slices;
  for (const ByteSpan unit : units) {
    if (unit.empty()) continue;
    if (!HasSoundHeader(unit)) return E_UNEXPECTED;

    const int type = TypeOf(unit);
    std::optional<SliceHeaderRecord> header;
    if (type == kSlice || type == kIdrSlice) header = ParseSlice(sets_, unit);

    // A slice whose header cannot be parsed neither joins nor ends a picture, and nor do other
    // unit types such as prefixes.
    const bool endsPicture = header ? !slices.empty() && !BelongToOnePicture(slices.back().header, *header)
                                    : type == kSei || type == kSps || type == kPps;
    if (endsPicture) {
      if (const HRESULT result = EndPicture(slices, onPicture); Failed(result)) return result;
    }
    if (header) slices.push_back({std::move(*header), unit});
    if (type == kSps) StoreSps(RemoveEmulationPrevention(unit.subspan(1)));
    if (type == kPps) StorePps(RemoveEmulationPrevention(unit.subspan(1)));
  }
  return EndPicture(slices, onPicture);
}

// Looked up by identifier on each call, so a sequence set sent again under the same one is picked
// up.
const SpsRecord* H264ParserState::ActiveSps() const { return activeSps_ ? sets_.FindSps(*activeSps_) : nullptr; }

void H264ParserState::StoreSps(ByteSpan payload) {
  if (const std::optional<SpsRecord> sps = ParseSeqParamSet(payload)) sets_.sequences.insert_or_assign(sps->id, *sps);
}

void H264ParserState::StorePps(ByteSpan payload) {
  const std::optional<PpsRecord> pps = ParsePicParamSet(sets_, payload);
  if (!pps) return;
  sets_.pictures.insert_or_assign(pps->id, *pps);
  activeSps_ = pps->spsId;
}

HRESULT H264ParserState::EndPicture(std::vector<Slice>& slices, const PictureHandler& onPicture) const {
  if (slices.empty()) return S_OK;
  const PpsRecord& pps = *sets_.FindPps(slices.front().header.ppsId);
  // The exchange empties the list for the next picture. The slices live in a temporary that lasts
  // only for this call, so a handler must copy what it wants to keep.
  return onPicture({*sets_.FindSps(pps.spsId), pps, std::exchange(slices, {})});
}

}  // namespace drevo::h264
