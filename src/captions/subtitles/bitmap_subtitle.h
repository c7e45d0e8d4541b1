// Turns a paletted subtitle rectangle, as of DVD or DVB, into an image that can be laid over the video.
#pragma once

#include "drevo/com_ptr.h"
#include "drevo/platform.h"
#include "media/ffmpeg/api.h"
#include "primitives/types.h"

namespace drevo {

struct SubtitleImage {
  ComPtr<IPlatformFrame> frame;  ///< Premultiplied ARGB32.
  ImageSize size;
  /// What the rectangle was scaled by; its position scales alike.
  double xScale = 1;
  double yScale = 1;
};

/// `canvas` is the size of the picture that the subtitle was made for; where that is unknown (0), the rectangle is
/// taken to span it. The image is scaled to `video`, which may be null, when that is more than a fifth wider.
/// E_INVALIDARG for an empty rectangle and one that is no bitmap; E_OUTOFMEMORY; kErrNoPlatform.
HRESULT RenderBitmapSubtitle(const AVSubtitleRect& rectangle, ImageSize canvas, const VideoFormatDesc* video,
                             SubtitleImage& image);

}  // namespace drevo
