#include "decoders/h264/reference_chain.h"

#include <algorithm>

#include "decoders/h264/h264_bit_reader.h"

namespace drevo::h264 {
namespace {

bool IsIntra(SliceKind kind) { return kind == SliceKind::kI || kind == SliceKind::kSI; }

struct RecoveryPoint {
  uint32_t frames = 0;  ///< recovery_frame_cnt.
  bool brokenLink = false;
};

/// The recovery point that a unit of supplemental information holds (clause D.1.8), if it holds one.
std::optional<RecoveryPoint> RecoveryPointIn(ByteSpan unit) {
  constexpr int kSeiUnit = 6;
  constexpr uint32_t kRecoveryPoint = 6;
  constexpr uint8_t kGoesOn = 0xff;
  if (unit.empty() || (unit[0] & 0x1f) != kSeiUnit) return std::nullopt;
  std::vector<uint8_t> payload = RemoveEmulationPrevention(unit.subspan(1));
  while (!payload.empty() && payload.back() == 0) payload.pop_back();
  const auto readNumber = [&](size_t& at) {
    uint32_t number = 0;
    while (at < payload.size() && payload[at] == kGoesOn) number += payload[at++];
    return at < payload.size() ? number + payload[at++] : UINT32_MAX;
  };
  // The last byte holds the stop bit.
  for (size_t at = 0; at + 1 < payload.size();) {
    const uint32_t type = readNumber(at);
    const uint32_t size = readNumber(at);
    if (type == UINT32_MAX || size == UINT32_MAX || size > payload.size() - at) return std::nullopt;
    if (type == kRecoveryPoint) {
      H264BitReader reader(ByteSpan(payload).subspan(at, size));
      RecoveryPoint point{.frames = reader.ReadUE()};
      reader.ReadBit();  // exact_match_flag
      point.brokenLink = reader.ReadBit();
      return reader.Ok() ? std::optional(point) : std::nullopt;
    }
    at += size;
  }
  return std::nullopt;
}

}  // namespace

void ReferenceChain::TakeHeader(ByteSpan header) {
  if (const std::optional<NalConfiguration> record =
          header.empty() || header[0] != 1 ? std::nullopt : ParseAvcC(header)) {
    parser_.Parse(record->parameterSets, [](const CodedPicture&) { return S_OK; });
    return;
  }
  parser_.Parse(SplitAtStartCodes(header), [](const CodedPicture&) { return S_OK; });
}

ChainLink ReferenceChain::Follow(std::span<const ByteSpan> units) {
  ChainLink link;
  for (const ByteSpan unit : units) {
    if (const std::optional<RecoveryPoint> point = RecoveryPointIn(unit)) {
      link.recoveryFrames = point->frames;
      link.brokenLink = point->brokenLink;
    }
  }
  parser_.Parse(units, [&](const CodedPicture& picture) {
    const SliceHeaderRecord& header = picture.Header();
    const uint32_t frameNum = header.frameNum;
    link.hasPicture = true;
    link.frameNum = frameNum;
    link.maxFrameNum = picture.sps.MaxFrameNum();
    link.isReference |= header.IsReference();
    link.isField |= header.structure != kFrame;

    // Slices may come in any order where the profile allows it, but one begins at the top. Where one is lost from the
    // middle, nothing short of decoding the others tells where they end; but an encoder that cuts its pictures into a
    // given number of slices cuts each one alike, and a picture that lacks one of those starts lacks its slice.
    std::vector<uint32_t> starts;
    bool intra = true;
    for (const Slice& slice : picture.slices) {
      starts.push_back(slice.header.firstMbInSlice);
      intra &= IsIntra(slice.header.Kind());
    }
    const bool top = std::ranges::find(starts, 0u) != starts.end();
    link.lacksSlices |= !top || LacksSlices(layouts_[header.structure == kFrame ? 0 : 1], std::move(starts));
    link.refersToOthers |= !intra;

    if (header.idr) {
      previousReference_ = 0;
    } else if (previousReference_ && !picture.sps.gapsInFrameNumAllowed) {
      const uint32_t after = (*previousReference_ + 1) % picture.sps.MaxFrameNum();
      if (frameNum != *previousReference_ && frameNum != after) link.followsLoss = true;
    }
    if (header.IsReference()) previousReference_ = header.ResetsCounts() ? 0 : frameNum;
    return S_OK;
  });
  return link;
}

// An encoder that cuts its pictures by their size in bytes starts their slices anywhere, and seldom twice alike: its
// pictures set no layout, and none of them is taken for one that lacks a slice.
bool ReferenceChain::LacksSlices(Layout& layout, std::vector<uint32_t> starts) {
  std::ranges::sort(starts);
  const auto [end, _] = std::ranges::unique(starts);
  starts.erase(end, starts.end());
  if (layout.settled && starts.size() < layout.starts.size() && std::ranges::includes(layout.starts, starts))
    return true;
  layout.settled = starts.size() > 1 && starts == layout.starts;
  layout.starts = std::move(starts);
  return false;
}

}  // namespace drevo::h264
