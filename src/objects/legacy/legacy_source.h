// Where a legacy input's packets come from: FFmpeg's demuxer, a recording read through its packet index, or the files
// of an image sequence, one picture each.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"
#include "objects/legacy/mxf_open.h"
#include "platform/sync/clock.h"
#include "props/xml_node.h"
#include "reader/sources/ffmpeg/bare_stream_scan.h"
#include "reader/sources/ffmpeg/packet_fixes.h"
#include "reader/sources/growing/indexed_recording.h"
#include "reader/sources/images/image_sequence_context.h"

namespace drevo {

/// Opened and closed by the input's thread, read and sought by its reading thread; SetAbort from any thread.
class LegacySource {
 public:
  LegacySource() = default;
  ~LegacySource() { Close(); }
  LegacySource(const LegacySource&) = delete;
  LegacySource& operator=(const LegacySource&) = delete;

  /// FFmpeg's result, or -1 when an image sequence has no files. The waits of the open of a local file end at
  /// `deadline`, the limit of the open of every input of the file object; that of a URL is "open_url.max_wait".
  HRESULT Open(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline = Deadline::Never());
  void Close();

  bool IsOpen() const { return holder_ && holder_->Get(); }
  const ComPtr<AVFormatContextFFM>& Holder() const { return holder_; }
  /// A recording whose writer has not been seen to finish, or an MXF source whose own open has not ended.
  bool IsGrowing() const {
    return (recording_ && !recording_->IsComplete()) || (index_ && !indexComplete_) || (mxfOpen_ && !mxf_);
  }
  bool IsImageSequence() const { return images_ != nullptr; }
  /// A file rather than a URL.
  bool IsLocal() const { return local_; }
  /// Whether it is a live DASH presentation. FFmpeg keeps what the manifest says to itself, so that is downloaded
  /// once more, within the limits of an open.
  bool IsLivePresentation(const XMLNodePtr& options) const;
  /// The path of a local file; empty for a URL.
  std::u16string_view LocalPath() const { return local_ ? std::u16string_view(path_) : std::u16string_view(); }
  /// Packets come from our MXF reader, stamped by the edit unit and without their places in the file.
  bool ReadsOwnMxf() const { return mxf_ != nullptr; }
  /// Whether a seek can only start from the start: FFmpeg reads an MXF file without its footer, and would stamp what
  /// it finds at a guessed byte with the time asked for.
  bool SeeksFromStart() const { return seeksFromStart_ && !mxf_; }
  /// Of a stream that stamps no picture, the places where a decoder can start, and which picture it gives there first,
  /// as the open counted them; empty for any other source.
  std::span<const BareSeekPoint> BareSeekPoints() const { return bareSeekPoints_; }
  /// The time that a recording has reached, 100 ns on the source's clock; 0 for any other source.
  Time GrownDuration() const { return recording_ || index_ ? holder_->GrownLength() : 0; }

  /// The group time code of the first packet of `stream`, an MPEG-1 or MPEG-2 video stream. Reads ahead to it and keeps
  /// what it read for Read.
  std::optional<int64_t> FirstGopTimecode(int stream);
  /// The stamp of the first picture that decoding `stream` from the start gives, in the stream's units: its first
  /// packet's, or where that has none, the decoder's. Nothing where the read-ahead finds none. Reads ahead to it and
  /// keeps what it read for Read. Nothing for a URL.
  std::optional<int64_t> FirstPictureStamp(int stream);
  /// Decodes the sound `stream` from the start, handing each block that comes out to `take` until it answers true or
  /// the read-ahead ends. Reads ahead and keeps what it read, as FirstPictureStamp does. Nothing for a URL.
  void DecodeFirstSound(int stream, const std::function<bool(const AVFrame&)>& take);

  /// Whether a local file that nobody writes holds no packet of the streams chosen, as one cut within its header.
  /// Reads ahead to the first and keeps it for Read.
  bool HoldsNoPacket();

  /// 0 with the next packet, or FFmpeg's error: AVERROR_EOF at the end, AVERROR_EXIT after an abort; or kErrDevice
  /// where the disk failed under the rest of a local file.
  int Read(ComPtr<MPacket>& packet);
  /// The packet `at` places on of those that Read gives next, read ahead and kept for it, as FFmpeg's demuxer gives
  /// them; nothing at the end, for a URL once the open's limit has passed, and for a source that FFmpeg does not
  /// demux. A seek's first packets tell where it landed before any of them is decoded.
  const MPacket* Peek(size_t at);
  /// Whether Peek, which gave nothing after the packets it read ahead, met the end of a local file that nobody writes:
  /// the last of them is the last of the file.
  bool PeekedToTheEnd() const { return readAheadEnds_; }
  /// Whether Peek gives packets: FFmpeg demuxes the source.
  bool CanPeek() const { return holder_ && !recording_ && !images_ && !mxf_; }
  /// Goes to the last key frame at or before `time` (microseconds on the source's clock); FFmpeg's result.
  int SeekToTime(int64_t time);
  /// Goes to the byte `offset` of the source.
  int SeekToByte(int64_t offset);

  /// Stops every blocking call, until lifted.
  void SetAbort(bool on) { abort_->Set(on); }
  /// Stops every blocking call for good, and the open of our own MXF reader under way, which from then on publishes
  /// nothing into the options: the open has been given up. Any thread.
  void Abandon();

  /// Ticks of `stream`'s time base that the source adds to the stamps of its packets. Where an MPEG clock goes round
  /// within a minute of the start, FFmpeg counts the stretch before the round in negative times; this source counts on
  /// past the round instead, as FFmpeg does where the round comes later, so that its clock starts above 0 as every
  /// other does. 0 for any other source.
  int64_t StampShift(const AVStream& stream) const;

 private:
  class Fixing;
  /// A packet from FFmpeg's demuxer through the fixes of its packets, on the source's clock.
  int ReadFromDemuxer(ComPtr<MPacket>& packet, int64_t timeoutMs = 0);
  /// The next packet read ahead, or else from the source.
  int ReadOne(ComPtr<MPacket>& packet);
  /// The packet at `at` of those read ahead, reading one more where it is the next; nothing at the end of the input,
  /// nor, for a URL, once the open's limit has passed.
  const MPacket* ReadAhead(size_t at);
  /// Drops what is read ahead, as a seek does.
  void ForgetReadAhead();
  /// Whether a packet read ahead up to the first of the lead stream may not tell its time after a seek.
  bool MayMislabelLead();
  /// Seeks with `seek` to `at` (a time or a byte, as `seek` takes it), and where the first packet found there may not
  /// tell its time, or where the seek fails and `retreats`, again from `step` further back, and from twice as far as
  /// the last each time after.
  int SeekTellingTimes(int64_t at, int64_t step, bool retreats, const std::function<int(int64_t)>& seekThere);

  HRESULT OpenImageSequence(std::u16string_view path, const XMLNodePtr& options);
  HRESULT OpenRecording(std::u16string_view path);
  /// A recording without a header file, which FFmpeg reads itself: its index tells only how far it has come.
  HRESULT OpenIndexed(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline);
  void RefreshIndex();
  HRESULT OpenWithFFmpeg(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline);
  /// Where a program stream's or a Matroska file's pictures stop showing lies beyond the length that FFmpeg takes from
  /// its stamps or its header, and an MXF file cut short holds fewer than its header promised: the streams' and the
  /// container's durations are set as they are found, and a program stream is rewound.
  void MeasureEnd(std::u16string_view path, const Deadline& deadline);
  /// Our own MXF reader, and FFmpeg while that takes long.
  HRESULT OpenMxf(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline);
  /// Reads through the MXF context once its open has ended well.
  bool TakeMxf();
  /// Where an open of our own MXF reader is under way, or none; the one before is given up.
  void ReplaceMxfOpen(std::unique_ptr<MxfOpen> open);
  /// At a seek, an MXF context that is ready only now takes over, if it has FFmpeg's streams.
  void TakeLateMxf();
  int ReadMxf(ComPtr<MPacket>& packet);

  const std::shared_ptr<AbortFlag> abort_ = std::make_shared<AbortFlag>();
  ComPtr<AVFormatContextFFM> holder_;
  std::unique_ptr<IndexedRecording> recording_;
  std::unique_ptr<PacketIndexFile> index_;
  std::u16string indexedPath_;
  int64_t packetsRead_ = 0;
  std::atomic<bool> indexComplete_ = false;
  ComPtr<MImageSeqContext> images_;
  /// Changed by the input's thread under `mxfOpenMutex_`, which Abandon takes too.
  std::unique_ptr<MxfOpen> mxfOpen_;
  std::mutex mxfOpenMutex_;
  bool abandoned_ = false;  ///< Guarded by `mxfOpenMutex_`, as the lift of the abort at an open is.
  ComPtr<MContextMXF> mxf_;
  bool seeksFromStart_ = false;
  /// Of H.264 or HEVC without a container, counted at the open.
  std::vector<BareSeekPoint> bareSeekPoints_;
  bool clockGoesRound_ = false;  ///< The stamps of the MPEG streams are shifted by a round of their clock.
  PacketFixes fixes_;            ///< Of the packets of FFmpeg's demuxer.
  bool local_ = false;           ///< A file rather than a URL.
  /// Until when a URL is read ahead at its open: the open's own limit, which a server that stalls there cannot stretch;
  /// a look that runs out of it is left out.
  Deadline readAheadLimit_ = Deadline::Never();
  std::u16string path_;  ///< As it was opened.
  /// The MXF context's own holder when it took over late; its packets are then retimed to the streams of `holder_`.
  ComPtr<AVFormatContextFFM> lateMxfHolder_;
  std::deque<ComPtr<MPacket>> readAhead_;
  bool readAheadEnds_ = false;  ///< What is read ahead ends at the end of the file.
};

}  // namespace drevo
