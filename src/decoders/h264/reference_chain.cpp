#include "decoders/h264/reference_chain.h"

namespace drevo::h264 {
namespace {

bool IsIntra(SliceKind kind) { return kind == SliceKind::kI || kind == SliceKind::kSI; }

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
  parser_.Parse(units, [&](const CodedPicture& picture) {
    const SliceHeaderRecord& header = picture.Header();
    const uint32_t frameNum = header.frameNum;
    link.hasPicture = true;
    link.isReference |= header.IsReference();

    // Slices may come in any order where the profile allows it, but one begins at the top.
    bool top = false;
    bool intra = true;
    for (const Slice& slice : picture.slices) {
      top |= slice.header.firstMbInSlice == 0;
      intra &= IsIntra(slice.header.Kind());
    }
    link.lacksSlices |= !top;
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

}  // namespace drevo::h264
