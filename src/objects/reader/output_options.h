// The options by which a host shapes the frames that a reader delivers. Those of pictures and sound may also stand in
// a request's hints, which then come first. A value that means nothing is ignored: no option fails a request.
#pragma once

#include "drevo/platform.h"
#include "props/xml_node.h"

namespace drevo {

/// The format that "video_format", "width", "rate", "interlace" and their kin describe; what they leave out is zero.
VideoFormatDesc ReadOutputVideoFormat(const XMLNodePtr& options);

/// Declares the options above that are a choice among names, with those names, in the tree's schema.
void DeclareOutputOptionChoices(const XMLNodePtr& root);

/// Gives the frame the part of that format that needs no pixel work.
void RelabelFrame(IPlatformFrame& frame, const XMLNodePtr& options);

/// The frame after "crop", "mirror" and then "rotate": another one if they act, for its picture may be shared.
ComPtr<IPlatformMediaFrame> ApplyRotateMirrorCropOptions(ComPtr<IPlatformMediaFrame> frame, const XMLNodePtr& hints,
                                                         const XMLNodePtr& options);

/// Applies "audio_channels" and then "audio_gain" to the frame itself.
void ApplyAudioOptions(IPlatformFrame& frame, const XMLNodePtr& hints, const XMLNodePtr& options);

}  // namespace drevo
