// Describes the streams and programs of an open source in the property tree.
#pragma once

#include "media/ffmpeg/format_holder.h"
#include "props/xml_node.h"

namespace drevo {

/// Adds a child such as "video.0" or "audio.1" to `parent`, numbered by the first name that is free. A stream's
/// timecode also becomes the parent's "start_timecode" unless it has one. `audioTrack` is written unless it is
/// negative. An index that is no stream publishes nothing.
void PublishStreamInfo(const AVFormatContextFFM& holder, int streamIndex, const XMLNodePtr& parent,
                       int audioTrack = -1);

/// Adds a child such as "ts_program.0" to `parent`, with the program's streams beneath it.
void PublishProgramsInfo(const AVFormatContextFFM& holder, int programIndex, const XMLNodePtr& parent);

/// Writes each entry as the attribute "metadata.<key>" of `node`.
void PublishMetadata(const AVDictionary* metadata, const XMLNodePtr& node);

}  // namespace drevo
