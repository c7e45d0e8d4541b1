// Turns the reader's options into the way FFmpeg is asked to open a source, and opens it so.
#pragma once

#include <string>
#include <string_view>

#include "media/ffmpeg/dictionary.h"
#include "media/ffmpeg/format_holder.h"
#include "props/xml_node.h"

namespace drevo {

inline constexpr std::u16string_view kOptionLive = u"live";

struct OpenPlan {
  std::u16string name;                    ///< The source's, with " live=1" behind that of a live RTMP stream.
  const AVInputFormat* format = nullptr;  ///< Null lets FFmpeg probe.
  int64_t timeoutMs = 0;                  ///< For each try and for the probe; 0 is none.
  Dictionary options;
  /// For the second try: only what restricts the open, which a failure must never switch off.
  Dictionary restrictions;
};

/// Read through FFmpeg's HTTP protocol.
bool IsHttpSource(std::u16string_view name);

/// For a "udp" source this also stores the time limit in `options`, as "timeout".
OpenPlan PlanOpen(std::u16string_view url, const XMLNodePtr& options);

/// Opens the source into `holder` and probes its streams. Answers FFmpeg's result, or -1 when there are no streams.
int OpenAndProbe(AVFormatContextFFM& holder, const OpenPlan& plan);

}  // namespace drevo
