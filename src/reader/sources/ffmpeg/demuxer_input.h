// One of FFmpeg's demuxers as a `SeekableInput`, with the quirks of its container evened out.
#pragma once

#include <functional>
#include <optional>

#include "core/guarded_ptr.h"
#include "reader/sources/ffmpeg/background_read.h"
#include "reader/sources/ffmpeg/bare_stream_scan.h"
#include "reader/sources/ffmpeg/index_gen.h"
#include "reader/sources/ffmpeg/key_frame_spacing.h"
#include "reader/sources/ffmpeg/landing_lateness.h"
#include "reader/sources/ffmpeg/open_plan.h"
#include "reader/sources/ffmpeg/packet_fixes.h"
#include "reader/sources/ffmpeg/seekable_input.h"

namespace drevo {

/// For one thread at a time.
class DemuxerInput final : public SeekableInput {
 public:
  /// `published` holds the input, opened by `plan` and probed, and is given the new one whenever the source is opened
  /// again. `abort` is that holder's flag. Both outlive this object.
  DemuxerInput(CSRWComPtr<AVFormatContextFFM>& published, AbortFlag& abort, OpenPlan plan);

  HRESULT Read(ComPtr<MPacket>& packet, uint32_t timeoutMs) override;
  HRESULT SeekToTime(Time time, int flags) override;
  HRESULT SeekToByte(int64_t position) override;
  HRESULT ReviewEnd(int flags) override;
  Time Duration() const override;
  Time LongestKeyFrameSpacing() const override { return keyFrameSpacing_.Longest(); }
  Time ByteSeekLateness() const override { return byteSeekLateness_.Most(); }
  void FollowByteSeek(Time guess, Time landedAt) override { byteSeekLateness_.Follow(guess, landedAt); }
  LeadStream Lead() const override;
  bool MayMislabelAfterSeek(const MPacket& packet) const override;
  bool LiesPastTheStart(const MPacket& lead) const override;
  HRESULT Rewind() override;

  /// `Read` that passes over a few errors, since a demuxer finds its way again behind damaged bytes. When the
  /// connection of a remote input breaks, or its server refuses a request, kErrConnectionLost, and so every read until
  /// the input is moved.
  HRESULT ReadPastErrors(ComPtr<MPacket>& packet, uint32_t timeoutMs);
  /// For an input that is never moved, such as a live stream: opens it afresh where memory ran out in a read, which
  /// otherwise leaves it unread until a move.
  HRESULT ReopenWhereSpoilt() { return spoilt_ ? Reopen() : S_OK; }

  /// FFmpeg's seek behind the last packet, under the time limit of the open.
  HRESULT SeekToEnd();
  /// Makes a single picture readable again: FFmpeg reads it from the input's own file, which no seek winds back.
  HRESULT RewindPicture();

  /// Ends a read that has timed out, so that the caller has the context to itself.
  void CancelRead() { backgroundRead_.Cancel(); }

  AVFormatContextFFM& Holder() const { return *holder_; }
  AVFormatContext& Context() const { return *holder_->Get(); }
  int64_t OpenTimeoutMs() const { return plan_.timeoutMs; }
  bool IsRemote() const { return readMode_ == ReadMode::kInBackground; }

  /// From now on every video packet that is read goes into the index. With `searchable` its seeks go by the index
  /// everywhere; otherwise only where it knows the key frame that a target needs from what was read.
  void StartIndex(bool searchable);
  /// The index that seeks go by, where one was asked for.
  const MIndexGen* Index() const { return searchable_ ? KeyFramesRead() : nullptr; }
  const MIndexGen* KeyFramesRead() const { return index_ ? &*index_ : nullptr; }

  /// The pictures of `stream` come at uneven times: a gap in their stamps tells of no loss.
  void SetUnevenTimes(int stream) { fixes_.SetUnevenTimes(stream); }
  const std::set<int>& UnevenStreams() const { return fixes_.UnevenStreams(); }

  /// A bare video stream that FFmpeg cannot seek by time.
  void SetRawVideoMode() { rawVideoMode_ = true; }
  bool IsRawVideoMode() const { return rawVideoMode_; }

  /// Of a bare video stream whose pictures were counted: the pictures of the lead stream that begin at a seek point
  /// are stamped with their place, `frame` apart in its ticks, and a seek goes to the point before its target.
  void SetBareSeekPoints(std::vector<BareSeekPoint> points, int64_t frame);
  /// The last seek point whose picture shows no later than `time`; nothing where there is none.
  std::optional<BareSeekPoint> BareSeekPointBefore(Time time) const;

  /// The packet of the lead stream at byte `position` is its first picture, which shows where the stream starts but
  /// bears no stamp, as a program stream need not stamp it: the input stamps it so.
  void StampFirstPictureAt(int64_t position) { unstampedFirstPicture_ = position; }

 private:
  enum class ReadMode {
    kUnlimited,     ///< A local file: no interrupt ends a read from the disk, it could only cut a packet short.
    kInterrupted,   ///< Datagrams and devices, where nothing that was missed will come later.
    kInBackground,  ///< Everything else.
  };
  ReadMode ChooseReadMode() const;
  class Fixing;

  HRESULT ReadFrame(ComPtr<MPacket>& packet, uint32_t timeoutMs);
  /// Mends the place and stamps of a picture that it keeps.
  bool IsDamagedBySeek(MPacket& packet);
  bool ReadsMpegPicturesFromTheirPlace() const;
  /// Whether each picture of MPEG video may open the container packet that it begins in, so that its key frames are
  /// read whole from their own place.
  bool MayOpenPicturesWithContainerPackets() const;
  bool LeadsWithMpegVideo() const;
  bool HasLostConnection() const;
  bool IsStuck(int64_t from, int error) const;
  void StampBareSeekPoint(MPacket& packet) const;
  void StampFirstPicture(MPacket& packet) const;
  HRESULT SeekByTimeOnly(Time time, int flags);
  HRESULT Move(int64_t timeoutMs, const std::function<int()>& seek);
  void ForgetPlace();
  HRESULT Reopen();

  CSRWComPtr<AVFormatContextFFM>& published_;
  const OpenPlan plan_;
  ComPtr<AVFormatContextFFM> holder_;
  const ReadMode readMode_;
  BackgroundRead backgroundRead_;
  std::optional<MIndexGen> index_;
  bool searchable_ = false;
  KeyFrameSpacing keyFrameSpacing_;  ///< Of the lead stream.
  LandingLateness byteSeekLateness_;
  bool rawVideoMode_ = false;
  std::vector<BareSeekPoint> bareSeekPoints_;
  std::optional<int64_t> unstampedFirstPicture_;  ///< See StampFirstPictureAt.
  int64_t bareFrame_ = 0;                         ///< In the lead stream's ticks.

  /// Added to the stamps of a container that has none of its own, and counts from 0 again after a byte seek.
  Time clockOffset_ = 0;
  /// After a byte seek: the stream whose first pictures cannot be trusted, and where the first of them lay.
  std::optional<int> unsettledStream_;
  std::optional<int64_t> unsettledPosition_;
  /// After a byte seek to the place of a key frame that the index names there, until the first picture comes.
  std::optional<int64_t> soughtKeyFramePlace_;
  /// The first picture of MPEG video after a byte seek, torn, whose stamps belong to the picture after it.
  struct TornTail {
    int64_t position = -1;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
  };
  std::optional<TornTail> tornTail_;
  PacketFixes fixes_;
  struct FirstPacket {
    int stream = -1;
    int64_t position = -1;
    Time time = kNoTime;  ///< When it shows.
  };
  std::optional<FirstPacket> firstLead_;  ///< Of the lead stream, once it has been read from the start.
  bool moved_ = false;                    ///< The input has been sought since it was opened.
  bool broken_ = false;                   ///< The connection broke off, and the input has not been moved since.
  bool spoilt_ = false;                   ///< Memory ran out in a read, and the input has not been opened since.
};

}  // namespace drevo
