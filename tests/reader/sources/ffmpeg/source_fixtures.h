// What the tests of the FFmpeg source context share: opening, and packets as `ffprobe` lists them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "reader/sources/ffmpeg/ffmpeg_context.h"
#include "support/scratch.h"

namespace drevo::test {

/// Stamps are in the stream's time base and count from the start of the source.
struct ListedPacket {
  int stream = 0;
  int64_t pts = 0;
  int64_t dts = 0;
  bool key = false;
  std::string md5;

  /// Stamps may differ by a tick.
  bool operator==(const ListedPacket& other) const;
};
std::ostream& operator<<(std::ostream& out, const ListedPacket& packet);

ListedPacket Describe(const MPacket& packet);
std::vector<ListedPacket> ListWithFfprobe(const Path& file);

/// Options from a text such as "auto_index=true live=false".
XMLNodePtr MakeOptions(const std::string& text = "");

/// Throws when the open fails.
ComPtr<MContextFMM> OpenSource(std::u16string_view url, const std::string& options = "");

/// Appends to `packets` until a read fails, and answers that failure.
HRESULT ReadOn(MContextBase& source, std::vector<ListedPacket>& packets, uint32_t timeoutMs = 0);

/// Six seconds of MPEG-2 with B pictures, and sound.
Path TransportStreamClip();

}  // namespace drevo::test
