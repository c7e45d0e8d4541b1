// What the MXF tests share: our reader's packets, FFmpeg's packets of the same file, and patching files.
#pragma once

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "mxf/mxf_context.h"
#include "props/props.h"
#include "support/caption_samples.h"
#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {

struct ReadBack {
  int64_t pts = 0;
  int64_t dts = 0;
  bool key = false;
  Bytes payload;

  bool operator==(const ReadBack&) const = default;
};
using Track = std::vector<ReadBack>;

ReadBack ReadBackOf(const MPacket& packet);
std::vector<Bytes> PayloadsOf(const Track& track);
Bytes Joined(const std::vector<Bytes>& pieces);

/// Our own reader and no other: there is no retry here that could hide a failure.
struct MxfSource {
  /// `optionText` holds name=value pairs.
  explicit MxfSource(const Path& path, const std::u16string& optionText = {});

  /// Every packet from the current position on, by stream. Empty when the open has failed.
  std::vector<Track> ReadAll(HRESULT expectedEnd = AVERROR_EOF);
  AVStream& Stream(int index) const { return *context->GetFormatContext()->Stream(index); }
  AVCodecParameters& Codec(int index) const { return *Stream(index).codecpar; }

  XMLNodePtr options = CreateNode(u"m-props");
  ComPtr<MContextMXF> context = MContextMXF::Create();
  HRESULT opened = E_FAIL;
};

std::vector<Track> ReadWithFfmpeg(const Path& file);

/// Open groups of MPEG-2 pictures, with stereo sound. 750 frames make three body partitions.
Path LongGopClip(int frames = 30);

/// Where the bytes, given in hexadecimal, occur.
std::vector<size_t> FindAll(const Bytes& file, std::string_view hex);
/// Overwrites every occurrence; there must be one.
void PatchAll(Bytes& file, std::string_view hex, std::string_view replacement);
void RemoveRandomIndexPack(Bytes& file);

/// Our own list, around the children of its "EssenceList".
std::string ClipList(const std::string& essences);
/// One of those children, around its reels.
std::string Channel(const std::string& kind, const std::vector<std::string>& reels);

}  // namespace drevo::test
