// How many samples of a stream of LPCM the packets of a program stream hold before a place in the file. A packet's
// stamp belongs to the first unit of sound that starts in it, not to its first sample: mplex stamps the first LPCM
// frame of 1/600 s and says where it starts, FFmpeg's muxer the first packet of its encoder, up to 10 ms in, and says
// that it starts the packet. FFmpeg hands the stamp on as the packet's, and decoding from the start joins the samples
// up, so that only the count of those before a packet tells where it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/file.h"
#include "platform/sync/event.h"

namespace drevo {

/// The packets of one LPCM stream of a program stream, walked once and only as far as a request needs; nothing is
/// decoded. For one thread at a time.
class LpcmSampleCounts {
 public:
  /// Nothing when `path` is not a local file. `substream` is the stream's number in the private stream (0xA0 and on);
  /// `channels` and `bits` give the bytes of a sample.
  static std::optional<LpcmSampleCounts> Open(std::u16string_view path, int substream, int channels, int bits);

  /// Where a packet stands in the stream.
  struct Place {
    int64_t samples = 0;  ///< That decoding from the start gives before the packet's first.
    /// At the start of the packet's sound, that end a group of samples which the packet before began: FFmpeg's decoder
    /// joins them to the bytes that it held back from that packet, and one that starts with this packet would take
    /// them for a group of their own.
    int cutBytes = 0;
  };

  /// Of the packet that starts at `position`. Nothing where no packet of the stream starts there, where the file
  /// cannot be read that far, or when `abort` is set first; the walk goes on from there next time.
  std::optional<Place> At(int64_t position, const CEvent& abort);

  /// The samples of a group.
  int64_t GroupSamples() const { return groupSamples_; }

 private:
  LpcmSampleCounts(File file, int substream, int64_t groupSamples, int64_t groupBits)
      : file_(std::move(file)), substream_(substream), groupSamples_(groupSamples), groupBits_(groupBits) {}

  /// Reads the packets in the next piece of the file; false where nothing more can be read.
  bool Walk();

  File file_;
  int substream_;
  /// Samples of 20 and 24 bits come in groups of two, of all channels; a group cut by the end of a packet is decoded
  /// with the next.
  int64_t groupSamples_;
  int64_t groupBits_;
  int64_t next_ = 0;   ///< Where the walk goes on: the start of a pack or packet.
  int64_t bytes_ = 0;  ///< Of the stream's sound in the packets walked.
  /// Where each packet of the stream starts, and the bytes of sound before it.
  std::vector<std::pair<int64_t, int64_t>> packets_;
};

}  // namespace drevo
