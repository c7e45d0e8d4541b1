// Our own demuxer for LXF, in the form of an FFmpeg input format. Unlike FFmpeg's it knows the true length, seeks to
// key pictures and delivers the captions in the VBI data.
#pragma once

#include "media/ffmpeg/api.h"

namespace drevo {

/// Named "lxf" like the one that it replaces; FFmpeg never probes it, so it has to be asked for. Its streams are the
/// video, the audio, and a subtitle stream whose packets are a 32-bit size, "ccdp" and a caption distribution packet.
const AVInputFormat& LxfInputFormat();

}  // namespace drevo
