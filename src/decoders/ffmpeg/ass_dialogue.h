// FFmpeg hands text subtitles out as ASS events without times; the caption code reads whole "Dialogue:" lines.
#pragma once

#include "media/ffmpeg/api.h"

namespace drevo {

/// Rewrites each ASS rectangle from "ReadOrder,Layer,Style,..." to "Dialogue: Layer,Start,End,Style,...", with the
/// times of `subtitle`. Throws std::bad_alloc.
void RewriteAsDialogueLines(AVSubtitle& subtitle);

}  // namespace drevo
