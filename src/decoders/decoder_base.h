// The interface of all decoders, with the part that they share: binding to a stream, opening late, and time stamps.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "decoders/step_grid.h"
#include "media/ffmpeg/decoded_frame.h"
#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"
#include "props/xml_node.h"

namespace drevo {

/// Where a picture shows, in the form that `MDecoderBase::Decode` gives it: both in 100 ns, the start with the user
/// value added.
struct PictureSpan {
  Time start = kNoTime;
  Time duration = 0;

  friend bool operator==(const PictureSpan&, const PictureSpan&) = default;
};

/// What a decoder knows of its stream's timing and shape. The thread that reads the source may rewrite the stream's own
/// fields as it reads (FFmpeg's raw DV demuxer sets its time base and aspect with each frame, and an LXF file's packets
/// its time base), so a decoder keeps a copy: taken at the open, with the frame rate then from the description that
/// each packet carries, which that thread made when it read the packet. A packet whose stamps count in another time
/// base than the open's goes in restamped.
struct StreamTiming {
  AVRational timeBase = {1, 1};  ///< Of the packets' stamps.
  AVRational averageRate = {0, 1};
  double frameRate = kDefaultFrameRate;  ///< As `AVFormatContextFFM::DetectFrameRate` tells it.
  int64_t startTime = AV_NOPTS_VALUE;    ///< These three as the stream stated them at the open, in its time base.
  int64_t duration = 0;
  int64_t frames = 0;
  AVRational sampleAspect = {0, 1};  ///< The container's, for pictures that state none.
};

/// Turns the packets of one stream into frames. One thread at a time opens, decodes and closes; the functions that
/// say so may be called on any.
class MDecoderBase : public AutoObjBase {
 public:
  /// `options` may be null.
  explicit MDecoderBase(XMLNodePtr options) : options_(std::move(options)) {}
  ~MDecoderBase() override;

  /// Opens on a stream of `source`, which it claims until it is closed: E_UNEXPECTED when another decoder has. The
  /// index `~k` opens on stream k without a claim.
  HRESULT Open(ComPtr<AVFormatContextFFM> source, int streamIndex);
  /// Opens on a stream of its own, made from the description.
  HRESULT OpenFormat(const MStreamFormat& format);
  void Close();
  /// Writes into the options what its open found for the host to read, as a hardware decoder's acceleration. The open
  /// writes nothing there itself, so that one that is given up publishes nothing: whoever opened it calls this.
  virtual void PublishOpen() const {}

  /// Feeds one packet and hands out at most one frame; `frame` is null otherwise. A closed decoder first opens from the
  /// packet's description, and a packet with sequence number 0 flushes first.
  ///
  ///   S_OK             a frame
  ///   S_FALSE          no frame yet
  ///   kErrTryAgain     a frame of audio, and the packet holds more: call again with the same packet
  ///   kErrEndOfStream  an empty packet found nothing left
  ///
  /// Empty packets drain a decoder, one frame each; data may follow, and then starts afresh. The samples that an audio
  /// decoder held back follow those it gave before.
  ///
  /// A picture or block of samples has its start in `Av().pts` (`kNoTime` when unknown, else with the user value added)
  /// and its length in `Av().pkt_duration`, both in 100 ns. A subtitle keeps FFmpeg's times.
  HRESULT Decode(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame);
  /// A picture that is ready without another packet, because the last one gave several; else null. Those not taken here
  /// come out of the next calls of `Decode`.
  virtual ComPtr<MFrameFFM> TakePendingFrame() { return nullptr; }
  /// Forgets all packets given so far.
  virtual void Flush() {}
  /// Says, after a flush, that no picture which is over by `stamp` (a start as `Decode` gives it) is wanted, so that a
  /// decoder may leave out those that no other picture refers to. It holds until a packet reaches that time; `kNoTime`
  /// wants them all.
  virtual void DecodeFrom(Time) {}
  /// Says, on the way to the position of `DecodeFrom`, which packet follows the next one to go in: where its picture
  /// starts after that one's and by the position, the next one's picture is over by then as surely as if a later
  /// picture had been decoded already, and a decoder may leave it out.
  virtual void NoteFollowing(const MPacket&) {}
  /// Whether `NoteFollowing` is to be told of the packet after `packet`, the next to go in; where it is not, `packet`
  /// goes in without waiting for that one to be read.
  virtual bool NeedsFollowing(const MPacket& /*packet*/) const { return true; }
  /// Says that of the pictures given from now on only those that show at the times of `grid` are wanted, as play at a
  /// rate asks for them; a decoder may leave out the others that no picture refers to. It holds until `DecodeFrom` is
  /// said.
  virtual void DecodeAtSteps(const StepGrid&) {}
  /// The earliest start after `start` of a picture that the decoder has left out since the last flush: the picture
  /// that shows before it ends there. Nothing where it left out none.
  virtual std::optional<Time> LeftOutAfter(Time /*start*/) const { return std::nullopt; }
  /// Says that no picture after the one that starts after `stamp` will be asked for in order: past that one, a decoder
  /// that holds pictures back may give them out without more packets, and start afresh with the next. It holds until
  /// it is said again; `kNoTime` wants play to go on. A decoder whose pictures refer to others cannot start afresh
  /// there: it may end its run instead, once the pictures up to the one after `stamp` are in, and give out what it
  /// holds, keeping its references for the packets that follow; or, where it cannot keep them, is then spent.
  virtual void DecodeUntil(Time) {}
  /// Whether the decoder has ended a run at the picture of `DecodeUntil` and lacks the references that later packets
  /// need: only a flush, and packets from a key frame, lead on from there. The pictures that it holds still come out.
  virtual bool IsSpent() const { return false; }
  /// Whether a run that `DecodeUntil` ends would leave the decoder spent.
  virtual bool SpendsAtRunEnd() const { return false; }
  /// The span of the next picture to come out, told without decoding, when `packet` is the next to go in: only a
  /// decoder that holds no picture back, and gives every packet its own in the order they come, knows it, and only for
  /// a packet with a stamp. Nothing otherwise. A packet that turns out too damaged to decode gives no picture after
  /// all.
  virtual std::optional<PictureSpan> Foresee(const MPacket&) const { return std::nullopt; }
  /// The same for a decoder that holds a reference picture back until the next one comes, as MPEG-1 and MPEG-2 do,
  /// told from `packet`, the next to go in, and the picture held: the B pictures stored after the one held show
  /// before it, each as it goes in. Or for frame threads that hold pictures back: once as many pictures as the stream
  /// may reorder have gone in after the next one, no packet yet to come shows before it. Nothing where the decoder
  /// cannot tell.
  virtual std::optional<PictureSpan> ForeseeBesideHeld(const MPacket&) const { return std::nullopt; }

  bool IsOpen() const { return GetStream() != nullptr; }
  /// Null while closed. Any thread may ask; the stream lives as long as the holder that `GetContext` gives.
  AVStream* GetStream() const;
  /// The holder of the stream, null while closed, and the index last opened. Any thread may ask.
  ComPtr<AVFormatContextFFM> GetContext(int* streamIndex = nullptr) const;
  /// The stream's parameters as they were at the open; null while closed.
  const AVCodecParameters* GetParameters() const { return parameters_.get(); }
  /// FFmpeg's context, which follows the bitstream; null while closed and in a decoder that does not use FFmpeg.
  virtual AVCodecContext* GetCodecContext() const { return nullptr; }
  /// The frame rate that the stream is believed to have; 25 when nothing tells. Any thread may ask.
  double GetFrameRate() const;
  /// The copy of the stream's timing, for the thread that decodes; meaningless while closed.
  const StreamTiming& Timing() const { return timing_; }
  /// Whether it is open and can go on with packets of this description.
  bool Accepts(const MStreamFormat& format) const;

  bool IsAudio() const { return HasType(AVMEDIA_TYPE_AUDIO); }
  bool IsVideo() const { return HasType(AVMEDIA_TYPE_VIDEO); }
  bool IsSubtitle() const { return HasType(AVMEDIA_TYPE_SUBTITLE); }

  /// The offset that is added to the time of every frame. Any thread may use it; setting answers the one before.
  Time GetUserValue() const { return userValue_; }
  Time SetUserValue(Time value) { return userValue_.exchange(value); }

 protected:
  /// Called with the stream bound and claimed. A failure is followed by `CloseCodec`.
  virtual HRESULT OpenCodec() = 0;
  /// Called with the stream still bound. The destructor does not call it: members must clean up after themselves.
  virtual void CloseCodec() = 0;
  /// `Decode` for an open decoder, with `frame` null.
  virtual HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) = 0;

  /// Whether the packet asks to drain.
  static bool IsEmpty(const MPacket& packet) { return !packet.Av().data && packet.Av().size == 0; }
  /// Whether it is the first packet after a reposition.
  static bool IsRestart(const MPacket& packet) { return packet.sequence == 0 && !IsEmpty(packet); }

  /// Brings `pts` and `pkt_duration` from the stream's time base into the form that `Decode` promises. A codec that
  /// counts fields has 2 `ticksPerFrame`.
  void StampPicture(AVFrame& picture, int ticksPerFrame = 1) const;
  /// The span that `StampPicture` gives a picture with these stamps, in the stream's time base.
  PictureSpan SpanOf(int64_t pts, int64_t duration, int ticksPerFrame = 1) const;
  /// Where the opening decoder puts the time base right in its copy: the stamps of packets that the old one describes
  /// count in the new one.
  void RelabelTimeBase(AVRational timeBase);
  /// `time` with the user value added; `kNoTime` stays.
  Time WithUserValue(Time time) const;
  /// Whether the packet's picture, the first after a flush, begins a run of pictures that all start by `until`, as a
  /// position followed by play asks: such a run is served best by the threads that decode many pictures at a time,
  /// while a few pictures are served as fast by threads that give each one at once. False where `until` is `kNoTime`
  /// or the packet states no start or length.
  bool BeginsRun(const MPacket& packet, Time until) const;
  /// Whether the packet's picture ends a run to `until`: it is the one that shows there, or one after it, so that the
  /// pictures held back may be given out at once. False where `until` is `kNoTime` or the packet states no start.
  bool EndsRunTo(int64_t pts, int64_t duration, Time until) const;

  const XMLNodePtr& Options() const { return options_; }

 private:
  struct Binding {
    ComPtr<AVFormatContextFFM> source;
    AVStream* stream = nullptr;
    bool claimed = false;
  };

  bool HasType(AVMediaType type) const { return parameters_ && parameters_->codec_type == type; }
  void Unbind();
  /// Copies the timing from the stream.
  void TakeTimingFromStream();
  /// Follows the frame rate that the packet's description carries.
  void TakeTiming(const MPacket& packet);
  /// The packet, or a copy of it with its stamps in the time base of the open.
  ComPtr<MPacket> InOpenTimeBase(const ComPtr<MPacket>& packet);

  const XMLNodePtr options_;
  std::atomic<Time> userValue_ = 0;
  AVCodecParametersPtr parameters_;
  const AVCodec* codec_ = nullptr;  ///< FFmpeg's decoder of the stream, whose name stream descriptions carry.

  mutable std::mutex bindingLock_;
  Binding binding_;
  int streamIndex_ = -1;
  /// Written by the thread that opens and decodes, under the lock, which other threads take to read it.
  StreamTiming timing_;
  StreamFormatPtr timedBy_;         ///< The description of the last packet that the frame rate was taken from.
  AVRational relabelled_ = {0, 1};  ///< The time base that the open put right, if it did.
  std::pair<ComPtr<MPacket>, ComPtr<MPacket>> retimed_;  ///< The last packet restamped, and its copy.
};

}  // namespace drevo
