// The fixes made to the packets of FFmpeg's demuxer as they are read, in their one order, for the reader's input and
// the older mode's alike. Each fix is a class or a function of its own, whose header gives its contract; this is where
// they meet, so that a fix added later goes into both modes at once.
#pragma once

#include <map>
#include <optional>
#include <set>

#include "media/ffmpeg/container.h"
#include "media/ffmpeg/packet.h"
#include "reader/sources/ffmpeg/avi_index_stamps.h"
#include "reader/sources/ffmpeg/dv_frame_grid.h"
#include "reader/sources/ffmpeg/h264_display_order.h"
#include "reader/sources/ffmpeg/lost_stretch.h"
#include "reader/sources/ffmpeg/ogg_page_stamps.h"

namespace drevo {

/// A packet read from the demuxer passes, in this order:
///  1. raw DV is read only from where a frame begins (`DvFrameGrid::StepToFrame`, before the read);
///  2. a packet that is no packet of the file is left out: bytes between the frames of raw DV (`DvFrameGrid`), what
///     the input itself refuses (`Demuxer::Refuses`), and in a local file a picture that the end of a cut file cuts
///     short (`IsCutShortByEnd`);
///  3. the stamps of pictures are mended: H.264 and MPEG-2 in MXF, which FFmpeg stamps in the order of coding
///     (`CodingOrderStamps`), and an AVI's pictures, by its index (`AviIndexStamps`, which also tells a loss);
///  4. the first picture behind a lost stretch of a transport stream is marked as damaged, and in a local file a
///     packet that FFmpeg marked where the stream was joined on to another, whole, is not (`LostStretchMark`);
///  5. the input's own stamps (`Demuxer::Restamp`);
///  6. at the end of a local transport stream, the last packet of each stream waits until the next one shows that it
///     was not the last, and the last is taken only where it is whole (`IsWholeAtTransportEnd`);
///  7. after a seek, the packets of FLAC's first Ogg page take the stamps that reading on to them gives
///     (`FirstOggPageStamps`); this last step is `Hand`, since the older mode reads ahead between 6 and 7.
/// For one reading thread.
class PacketFixes {
 public:
  /// Where the packets come from, and what the input adds of its own.
  class Demuxer {
   public:
    /// The next packet of FFmpeg's demuxer: 0, or its error (AVERROR_EOF at the end), or another failure.
    virtual int ReadPacket(ComPtr<MPacket>& packet) = 0;
    /// Whether the context may be moved before a read: no read of it is under way on another thread.
    virtual bool IsIdle() const { return true; }
    /// Whether a packet just read is left out by the input's own check (step 2), which may mend one that it keeps.
    virtual bool Refuses(MPacket& /*packet*/) { return false; }
    /// The input's own stamps of a packet that is kept (step 5).
    virtual void Restamp(MPacket& /*packet*/) {}

   protected:
    ~Demuxer() = default;
  };

  /// For no source yet: every fix is inert.
  PacketFixes() = default;
  /// For the packets of a source of `container`, as its open found it; `localFile`: they come from a file rather than a
  /// URL, whose end can be read.
  PacketFixes(const ContainerFacts& container, bool localFile) : container_(&container), local_(localFile) {}

  /// The next packet of `demuxer`, which reads `context`, through steps 1 to 6: 0 with it, or the demuxer's result. A
  /// packet of no stream of the context is handed on as it was read.
  int Fix(AVFormatContext& context, Demuxer& demuxer, ComPtr<MPacket>& packet);
  /// The next packet for the taker, through step 7: from `read`, which gives packets that Fix has made, 0 with one.
  template <class Read>
  int Hand(const AVFormatContext& context, Read read, ComPtr<MPacket>& packet) {
    if (oggPage_.Next(packet)) return 0;
    for (;;) {
      const int result = read(packet);
      // A first page that was the last: its packets as FFmpeg stamped them.
      if (result == AVERROR_EOF) {
        oggPage_.End();
        if (oggPage_.Next(packet)) return 0;
      }
      if (result < 0) return result;
      oggPage_.Take(context, *container_, packet);
      if (packet) return 0;
    }
  }

  /// The pictures of `stream` come at uneven times: a gap in their stamps tells of no loss.
  void SetUnevenTimes(int stream) { unevenStreams_.insert(stream); }
  const std::set<int>& UnevenStreams() const { return unevenStreams_; }

  /// Before a seek, or any move of the input: what was followed no longer goes on.
  void ForgetPlace();
  /// After a seek that succeeded.
  void Landed(AVFormatContext& context) { dvFrames_.Landed(context, *container_); }

 private:
  /// Whether `packet`, a picture, is the first that the input holds: the first read before any move, and the packet
  /// at its place in the file after one.
  bool IsFirstPicture(const AVPacket& packet);
  /// Takes the packet and gives back the one it holds instead, or leaves it (step 6).
  void HoldBackAtCutEnd(AVFormatContext& context, ComPtr<MPacket>& packet);
  /// At the end of the input: the next packet held back that is whole, or none once they are all out.
  ComPtr<MPacket> TakeWholeHeldBack(AVFormatContext& context);

  const ContainerFacts* container_ = &ContainerOf(nullptr);
  bool local_ = false;
  bool moved_ = false;  ///< The input has been moved since it was opened.
  /// Of the first picture read from the start, without a move before it: its stream and its place in the file.
  struct FirstPicture {
    int stream = -1;
    int64_t position = -1;
  };
  std::optional<FirstPicture> firstPicture_;
  DvFrameGrid dvFrames_;
  CodingOrderStamps codingOrder_;  ///< Of the pictures of the first picture's stream.
  AviIndexStamps aviIndex_;
  LostStretchMark lostStretch_;
  std::set<int> unevenStreams_;
  std::map<int, ComPtr<MPacket>> heldAtEnd_;  ///< By stream, of a local transport stream near its end.
  FirstOggPageStamps oggPage_;
};

}  // namespace drevo
