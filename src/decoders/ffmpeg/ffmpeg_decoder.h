// The decoder for everything that FFmpeg can decode, and the last resort of every choice.
#pragma once

#include "decoders/decoder_base.h"
#include "decoders/ffmpeg/acceleration.h"
#include "decoders/ffmpeg/codec_session.h"
#include "decoders/ffmpeg/loss_let_out.h"
#include "decoders/ffmpeg/picture_run.h"
#include "decoders/ffmpeg/unstamped_reference.h"
#include "decoders/ffmpeg/wanted_pictures.h"

namespace drevo {

/// The open answers `kErrUnsupportedStream` unless the stream is video, audio or subtitles, `kErrNoDecoder` for a codec
/// that FFmpeg lacks, and E_FAIL when FFmpeg refuses. Subtitles of no known codec open, and decode to nothing.
///
/// With the option "decoder.dxva2" above 0, video is decoded on the graphics adapter where that can be done.
///
/// Bad audio data answers E_FAIL and closes the decoder, so that the next packet opens it afresh.
///
/// A codec whose pictures stand alone, and which FFmpeg would decode with frame threads, decodes the first picture
/// after a flush with slice threads (or one thread): frame threads give their first picture only once they are all
/// busy, so a position asked for would cost many pictures' decoding. Play, forwards or backwards in steps, goes on with
/// the frame threads from the next key frame, and past the picture that `DecodeUntil` names, they give out the pictures
/// that they hold without waiting for more packets: a step of reverse play then decodes no picture beyond its end. A
/// step that wants a run of pictures goes to the frame threads from its first; a picture wanted alone stays with the
/// slice threads, with the one after it. A jump followed by play has its first two pictures from the slice threads too,
/// so that the picture after the jump comes at once while the frame threads fill.
/// Codecs whose pictures refer to others leave out the pictures that `DecodeFrom` or `DecodeAtSteps` do not want and
/// that no other picture needs; and frame threads end their run past the picture that `DecodeUntil` names, as soon as
/// the packets of the pictures up to the one after it are in: H.264's are emptied, and go on with the packets that
/// follow, as play after the run wants; those of other codecs are drained, and the decoder is spent.
class MDecoderFFM : public MDecoderBase {
 public:
  /// FFmpeg's choice; one thread; or slice threads alone, which give each picture before the next packet goes in.
  enum class Threads { kAutomatic, kOne, kSlices };

  static ComPtr<MDecoderFFM> Create(XMLNodePtr options = nullptr, Threads threads = Threads::kAutomatic);
  MDecoderFFM(XMLNodePtr options, Threads threads) : MDecoderBase(std::move(options)), threads_(threads) {}

  ComPtr<MFrameFFM> TakePendingFrame() override;
  void Flush() override;
  void DecodeFrom(Time stamp) override { wanted_.WantFrom(stamp); }
  void NoteFollowing(const MPacket& packet) override;
  bool NeedsFollowing(const MPacket& packet) const override;
  void DecodeAtSteps(const StepGrid& grid) override { wanted_.WantAtSteps(grid); }
  std::optional<Time> LeftOutAfter(Time start) const override { return wanted_.LeftOutAfter(start); }
  void DecodeUntil(Time stamp) override {
    if (std::exchange(decodeUntil_, stamp) != stamp) pastEnd_ = runEnded_ = false;
  }
  bool IsSpent() const override { return spent_; }
  bool SpendsAtRunEnd() const override;
  std::optional<PictureSpan> Foresee(const MPacket& packet) const override;
  std::optional<PictureSpan> ForeseeBesideHeld(const MPacket& packet) const override;
  AVCodecContext* GetCodecContext() const override { return session_.Context(); }

 protected:
  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;

  /// Whether two pictures have come out since the last flush: the first is the one that a position asks for, the
  /// second the one that a host which plays on from there asks for next, and what follows them is play, which the
  /// threads that decode many at a time take over while the host has those two.
  bool IsSettled() const { return picturesOut_ >= 2; }
  /// Notes a packet that goes to threads which hold pictures back. Once the picture of `DecodeUntil`, or one after it,
  /// has gone in, the pictures held back are wanted without more packets.
  void NoteHeldBack(const MPacket& packet);
  bool IsPastEnd() const { return pastEnd_; }
  /// Whether the packet, the first after a flush, begins a run of pictures that `DecodeUntil` wants: those are served
  /// best by the threads that decode many at a time, from the first picture on.
  bool StartsRun(const MPacket& packet) const;
  /// Whether the packet's picture is wanted at once: the first after a flush, or one of the few that `DecodeUntil`
  /// wants, unless they begin a run.
  bool WantsAtOnce(const MPacket& packet) const;

 private:
  void Configure(AVCodecContext& context);
  void OpenSeekSession();
  /// Whether the main session's frame threads hold pictures back.
  bool HoldsBack() const { return session_.Context()->active_thread_type == FF_THREAD_FRAME; }
  /// The session for this packet: the seek session for the first picture, then the main one from a key frame on.
  CodecSession& VideoSessionFor(const MPacket& packet);
  /// Where the next picture out of frame threads that hold pictures back starts, told from the stamps of the packets
  /// that have gone in (`Run`): only once it is sure that no packet yet to come holds a picture that shows before it.
  std::optional<PictureSpan> ForeseeBehindThreads() const;
  /// Whether the packet's picture is over by the time that it would be wanted for (`WantedPictures`).
  bool IsUnwanted(const MPacket& packet);
  /// Notes whether the packet's stamps show that the stream has presentation stamps.
  void NoteStamps(const MPacket& packet);
  /// Whether the run ends with this packet, whose picture the decoder keeps when `kept`, and which the session hands
  /// out when `handedOut`.
  bool EndsRun(const MPacket& packet, bool kept, bool handedOut);
  /// The packet's start as `Decode` gives pictures theirs; kNoTime when unknown.
  Time StartOf(const MPacket& packet) const;
  HRESULT DecodeVideo(const MPacket& packet, ComPtr<MFrameFFM>& frame);
  HRESULT DecodeAudio(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame);
  HRESULT DecodeSubtitle(MPacket& packet, ComPtr<MFrameFFM>& frame);
  /// Null when the picture is on the adapter and cannot be read, or when its time is not known.
  ComPtr<MFrameFFM> FinishPicture(AVFramePtr picture);
  bool HasBorrowedTime(const AVFrame& picture) const;
  /// Stamps a reference picture without a stamp of its own where it shows (UnstampedReference).
  void PlaceHeldReference(AVFrame& picture) const;
  void StampSamples(AVFrame& samples, bool continuesPacket);

  const Threads threads_;
  std::optional<DXVA2Context> acceleration_;  ///< Outlives the session, whose threads call it.
  CodecSession session_;
  /// Slice threads or one, for a codec whose pictures stand alone and which `session_` decodes with frame threads.
  CodecSession seekSession_;
  bool seeking_ = false;  ///< `seekSession_` is in use.
  int picturesOut_ = 0;   ///< Since the last flush, up to 2.
  WantedPictures wanted_;
  Time decodeUntil_ = kNoTime;
  bool pastEnd_ = false;  ///< The picture at `decodeUntil_`, or one after it, has gone in since the last flush.
  /// The run to `decodeUntil_` has ended since the last flush, and play that goes on from there is no run to end.
  bool runEnded_ = false;
  bool skips_ = false;  ///< The codec's pictures refer to others, so that some may be left out.
  /// A packet of the stream has had a presentation stamp other than its decoding stamp. Only then does a packet's stamp
  /// tell where its picture shows before it is decoded: a stream stamped with decoding times alone, as some MP4 files
  /// are, gives each packet a later stamp than the one before, however the pictures are reordered.
  bool presentationStamps_ = false;
  PictureRun run_;
  bool spent_ = false;
  Time lastOfRun_ = kNoTime;    ///< The start of the last picture that a spent decoder is sure to have all before.
  ComPtr<MPacket> unfinished_;  ///< The audio packet whose frames are not all handed out.
  Time samplesEnd_ = kNoTime;   ///< Of the last audio frame, without the user value.
  bool opensAudio_ = false;     ///< No audio packet has gone in since the session was opened or flushed.
  Time lastStart_ = kNoTime;    ///< Of the last picture since the flush, in the stream's time.
  LossLetOut lossLetOut_;
  int64_t lastDecodingStamp_ = AV_NOPTS_VALUE;  ///< Of the last picture packet given since the flush.
  UnstampedReference references_;               ///< Of the pictures given since the flush.
  /// Of the MPEG-1 or MPEG-2 reference picture given last since the flush, and how many of those given have not come
  /// out: the decoder holds one back until the next one comes.
  struct HeldReference {
    int64_t stamp = AV_NOPTS_VALUE;
    int64_t duration = 0;
    int waiting = 0;
  };
  HeldReference heldReference_;
};

}  // namespace drevo
