// Turns the paragraphs of a TTML document into timed closed captions. The document may come straight from the network.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "captions/text/cea608_writer.h"
#include "drevo/result.h"

namespace drevo {

/// Calls `AppendTimedText` for every paragraph that has a time. Only its own text counts, not that of a span in it.
/// `document` is UTF-8 and may end in a zero. E_INVALIDARG when it is no XML, E_FAIL when it is no TTML.
HRESULT ConvertTtmlToCaptions(std::span<const uint8_t> document, MCaption608Writer& writer);

/// A clock time ("00:00:01.5", "00:00:01:15") or an offset ("1.5s", "45f"), at 30 frames and ticks a second. Nothing
/// when it is malformed or does not fit.
std::optional<Time> ParseTtmlTime(std::u16string_view text);

}  // namespace drevo
