// The form in which caption data waits for its frame, and how it becomes that frame's named data.
#pragma once

#include <string_view>

#include "captions/data/caption_data.h"
#include "drevo/platform.h"

namespace drevo {

using CaptionItem = std::vector<uint8_t>;

enum class CaptionForm {
  kNone,
  kPairs,    ///< Exactly the four bytes of Cc608Pairs.
  kA53,      ///< What FindA53CcData found.
  kCdp,      ///< "ccdp" and a CDP.
  kScte104,  ///< "SCTE" and a message.
};

CaptionForm FormOf(std::span<const uint8_t> item);

CaptionItem MakeCdpItem(std::span<const uint8_t> cdp);
/// From an ancillary packet that starts with its two identifiers and its count; empty when it holds no more.
CaptionItem MakeCdpItemFromAncPacket(std::span<const uint8_t> packet);
CaptionItem MakeScte104Item(std::span<const uint8_t> message);

/// The CEA-608 data in an item; zeros when it has none.
Cc608Pairs PairsOf(std::span<const uint8_t> item);

/// Attaches the item as "GA94", "C708" or "SCTE-104", the last also with its header as text. Pairs are left to
/// AttachPairs.
void AttachCaptionItem(IPlatformFrame& frame, std::span<const uint8_t> item);
/// As "C608".
void AttachPairs(IPlatformFrame& frame, const Cc608Pairs& pairs);

/// Gives a frame that has "C608", but neither "C708" nor "GA94", a "C708" with those pairs. Answers whether it did.
bool MakeC708FromC608(IPlatformFrame& frame, uint16_t counter);

}  // namespace drevo
