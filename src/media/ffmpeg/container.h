// Which container a source is, told in one place from the name of FFmpeg's demuxer, with the facts of it that the
// reading, seeking and timing of both modes ask.
#pragma once

#include <cstdint>

#include "media/ffmpeg/api.h"

namespace drevo {

enum class Container : uint8_t {
  kOther,
  kAsf,
  kAvi,
  kDash,
  kDv,
  kFlac,
  kFlv,
  kGxf,
  kHls,
  kImages,  ///< A numbered sequence of picture files.
  kLxf,
  kMatroska,
  kMp3,
  kMp4,
  kMpegVideo,  ///< MPEG-1 or MPEG-2 video without a container.
  kMxf,
  kOgg,
  kProgramStream,
  kTransportStream,
  kWav,
  kH264,  ///< H.264 without a container.
  kHevc,  ///< HEVC without a container.
};

/// What a container is, and what of it the code must know.
struct ContainerFacts {
  Container container = Container::kOther;
  /// Its clock counts fields and states each picture as two of them, at twice the picture rate: GXF.
  bool countsFields = false;
  /// Its demuxer answers an error rather than the end after the last packet: GXF.
  bool endsInAnError = false;
  /// A bare stream that FFmpeg stamps by counting, as the container has no stamps.
  bool bareStream = false;
  /// Bare coded sound, which FFmpeg stamps in ticks of 90 kHz by adding up the lengths of the blocks, each rounded
  /// down.
  bool addsUpRoundedLengths = false;
  /// Its seek searches the pages of the stream asked for, and every stream reads on from the byte found: Ogg and NUT.
  bool seeksByPagesOfOneStream = false;
  /// Its seek searches the stamps of the stream asked for, and every stream reads on from the packet found: RealMedia.
  bool seeksByStampsOfOneStream = false;
  /// A picture file or a sequence of them, rather than a container of video.
  bool holdsImages = false;
  /// A list of other sources, each opened by the demuxer: HLS, DASH and FFmpeg's concatenation.
  bool namesOtherSources = false;
  /// Its attached pictures are covers, not video: MP3, MP4, ASF and FLAC.
  bool attachesCovers = false;
  /// Packets that come as they are sent, over RTP alone or as an SDP file describes it.
  bool receivesPackets = false;
  /// Its index, read whole with the open or, for Matroska's cues, with the first seek, lists every key picture of a
  /// stream: MP4 and MOV, Matroska. Other demuxers list what they have read, or the places that their seeks found,
  /// each flagged as a key picture though most are not (a program stream's, every picture's).
  bool indexesKeyPictures = false;

  bool Is(Container other) const { return container == other; }
  template <class... Others>
  bool IsAnyOf(Others... others) const {
    return ((container == others) || ...);
  }
};

/// The facts of the demuxer that `context` was opened with; those of `Container::kOther` without one.
const ContainerFacts& ContainerOf(const AVFormatContext& context);
const ContainerFacts& ContainerOf(const AVFormatContext* context);

}  // namespace drevo
