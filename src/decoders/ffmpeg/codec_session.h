// An open FFmpeg decoder behind a "one packet in, one frame out" face. Times stay in the stream's own units.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "decoders/ffmpeg/memory_words.h"
#include "decoders/ffmpeg/thread_turns.h"
#include "decoders/h264/reference_chain.h"
#include "drevo/result.h"
#include "media/ffmpeg/owners.h"

namespace drevo {

/// One thread at a time. Opening and closing take the codec lock; all else needs an open session.
class CodecSession {
 public:
  /// Adjusts a context that is about to be opened. It may be called several times, each with a fresh one.
  using Configure = std::function<void(AVCodecContext&)>;

  ~CodecSession() { Close(); }

  /// Opens with as many threads as FFmpeg sees fit, unless `configure` says otherwise. `kErrNoDecoder` when FFmpeg has
  /// none for the codec; E_FAIL when it keeps refusing the parameters.
  HRESULT Open(const AVCodecParameters& parameters, AVRational timeBase, const Configure& configure = nullptr);
  void Close();

  /// Null while closed.
  AVCodecContext* Context() const { return context_.get(); }

  /// S_OK with the oldest picture that is ready; S_FALSE when there is none yet; E_FAIL when there is none and the data
  /// was bad. A packet without data drains: one picture a call, then `kErrEndOfStream`. Data after that starts afresh.
  /// E_OUTOFMEMORY where FFmpeg found no memory, or lost a picture without a word; the decoder is then replaced by one
  /// on one thread, which starts as after a flush.
  HRESULT TryDecodeVideo(const AVPacket& packet, AVFramePtr& frame);

  /// S_OK with the packet's last frame and `kErrTryAgain` with each one before it. After the latter, the next call only
  /// takes the next frame and does not look at the packet. S_FALSE when it gives no frame; E_FAIL when it is bad.
  HRESULT TryDecodeAudio(const AVPacket& packet, AVFramePtr& frame);

  /// The oldest frame that is ready; else null.
  AVFramePtr TakeFrame();
  /// The oldest frame, draining for it where none is ready; null once none is left. Data after that starts afresh.
  AVFramePtr DrainFrame();
  /// Hands over every picture that the packets given so far hold, without waiting for more. Data after that starts
  /// afresh.
  void Drain() { Drain(true); }
  /// Has frame threads whose turns are kept hand over the picture of every packet given so far, once their decoder
  /// no longer holds it back to reorder the pictures, without waiting for more packets; the decoder keeps its
  /// references and takes the packets that follow as though nothing had come between. False where the threads cannot
  /// be emptied so, and only a drain gives what they hold.
  bool EmptyThreads();
  /// Whether `EmptyThreads` can empty the threads.
  bool CanEmptyThreads() const { return turns_.AreKept(); }
  /// Whether FFmpeg found no memory since the last answer, which the caller's answer is then to tell: a drain or an
  /// emptying of the threads that found none may have lost the pictures that it was to let out. Untold, the next
  /// packet's answer tells it.
  bool TakeOutOfMemory() { return std::exchange(outOfMemory_, false); }
  bool HasFrames() const { return !ready_.empty(); }
  /// Whether every picture packet given since the last flush has come out: the next one's picture would come next.
  bool HoldsNoPicture() const { return ready_.empty() && picturesInside_ == 0; }
  /// Whether a drain has begun since the last flush: what comes out now was held back for packets that never came.
  bool IsDraining() const { return draining_; }
  /// Whether the picture of the last packet fed will not be handed out, as the look at the packets fed so far tells:
  /// it is made up in part, or follows damage that takes its references.
  bool WithholdsLastFed() const { return lastFedWithheld_; }
  void DropFrames() { ready_.clear(); }

  /// Forgets all packets given so far. Costs nothing when none was given since the last time.
  void Flush();

  /// How far the decoding time of the first packet that the stream's edit keeps lies after that of its first packet.
  void SetLeadingCut(int64_t cut) { leadingCut_ = std::max<int64_t>(cut, 0); }

  /// Which pictures the packets given from now on may leave out; FFmpeg's `AVDISCARD_DEFAULT` decodes them all.
  void SetDiscard(AVDiscard discard) { context_->skip_frame = discard; }

 private:
  /// Sends the packet and queues every frame that comes of it. False when FFmpeg reported an error.
  bool Feed(const AVPacket& packet);
  /// Puts a new context in place of the open one, as it was opened. False when that fails; the old one stays.
  bool Reopen();
  /// Whether FFmpeg found no memory in the open context, which is then not to be used again.
  bool IsUnsound();
  /// Puts a fresh context on one thread in place of an unsound one, where there is memory for it.
  void Rebuild();
  /// Whether the open context is to give up its frame threads at the next flush.
  bool MustLetFrameThreadsGo() const;
  /// Puts a fresh context in place of the open one, which starts as after a flush. False where there is no memory for
  /// it; the old one stays.
  bool Renew();
  /// Frees a context that the session no longer uses, with its words, unless FFmpeg cannot free it soundly.
  void LetGo(AVCodecContextPtr context, std::unique_ptr<MemoryWords> words, ThreadTurns turns);
  /// Of FFmpeg's answer to a packet or a request for a frame, made with `errno` cleared.
  void NoteResult(int result);
  /// Sends the end of the data once, then takes pictures: all of them, or until one is ready.
  void Drain(bool all);
  /// The same where the context's turns are kept, by units that end a sequence.
  void DrainByUnits(bool all);
  /// Whether the frame is not to be handed out; called for each one in turn.
  bool IsDamaged(const AVFrame& frame);
  /// Clears FFmpeg's count of the stamps that ran backwards, from which it guesses a frame's time.
  void JudgeStampsAfresh();
  void RememberCorrupt(const AVPacket& packet);
  void FollowReferences(const AVPacket& packet);
  /// Of a coding other than H.264, the pictures behind a stretch that was lost that refer to its pictures.
  void FollowLoss(const AVPacket& packet);
  /// By the number that `FollowReferences` gave it.
  void RememberMadeUp(int64_t packet);
  /// Of a whole H.264 picture packet that the decoder is to give back, with its number.
  void Await(int64_t packet, int64_t stamp);
  /// Of an H.264 picture that came out: whether the decoder dropped a picture that was to come out before it, or gave
  /// this one the stamp of another packet.
  bool IsAmiss(const AVFrame& picture);
  /// Gives a picture its showing time where the packets' stamps are their decoding times.
  void Restamp(AVFrame& frame);
  /// FFmpeg's result; a frame goes into the queue.
  int Receive();

  /// How the open context was opened.
  struct Opened {
    AVCodecParametersPtr parameters;
    AVRational timeBase{0, 1};
    Configure configure;
    bool threaded = true;
  };

  AVCodecContextPtr context_;
  Opened opened_;
  std::deque<AVFramePtr> ready_;
  AVFramePtr spare_;
  bool draining_ = false;
  bool drainedOut_ = false;  ///< A drain by units has given out every picture.
  int64_t drainFrom_ = 0;    ///< The turn of the first unit of the drain by units under way.
  bool started_ = false;     ///< A frame has come out since the last flush, or a key frame has gone in.
  bool fed_ = false;         ///< A packet has gone in since the last flush.
  /// Picture packets that FFmpeg took since the last flush, less the pictures that it gave out.
  int picturesInside_ = 0;
  /// FFmpeg found no memory for a packet or a frame since the last answer: the picture or sound that it was to give is
  /// missing for no fault of the stream, so the answer says so rather than leave a hole.
  bool outOfMemory_ = false;
  /// FFmpeg found no memory in the open context, and may have left its state half made.
  bool unsound_ = false;
  /// What the open context's threads say of memory; its opaque pointer.
  std::unique_ptr<MemoryWords> words_;
  ThreadTurns turns_;                     ///< Of the open context.
  bool keyShown_ = false;                 ///< A key picture has come out since the last flush.
  int64_t latestStamp_ = AV_NOPTS_VALUE;  ///< Of the pictures that came out since the last flush.
  /// Every picture packet since the open showed when it was decoded: pts and dts alike, and never less than the stamp
  /// of the packet before it since the last flush.
  bool decodingStamps_ = true;
  int64_t lastFedStamp_ = AV_NOPTS_VALUE;  ///< Of the latest picture packet fed since the last flush.
  bool lastFedWithheld_ = false;           ///< `WithholdsLastFed`.
  /// While `decodingStamps_`, the stamps of the packets fed since the last flush that no picture has taken yet, with
  /// the packets' durations.
  std::priority_queue<std::pair<int64_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>, std::greater<>> untaken_;
  int64_t leadingCut_ = 0;
  /// The stamps of the latest picture packets that followed one that the demuxer marked as damaged, or a stretch that
  /// was lost.
  std::deque<int64_t> corrupt_;
  bool followsCorrupt_ = false;  ///< The last picture packet was marked damaged.
  size_t unitLengthSize_ = 0;    ///< Of H.264 units in packets; 0 for start codes.
  int64_t packetCount_ = 0;      ///< Of H.264 packets fed since the open.
  /// The numbers of the latest H.264 packets whose pictures are made up in part, or refer to such pictures.
  std::deque<int64_t> madeUp_;
  /// The whole H.264 frames fed since the last flush that have not come out, by number, with their stamps.
  std::deque<std::pair<int64_t, int64_t>> awaited_;
  /// The latest H.264 packets fed since the last flush, by number, with their stamps.
  std::deque<std::pair<int64_t, int64_t>> fedStamps_;
  /// Of the latest H.264 picture that came out since the last flush.
  int64_t lastOut_ = AV_NOPTS_VALUE;
  /// Reference pictures damaged or missing since the last whole key frame, from a stretch lost on.
  int64_t lostReferences_ = 0;
  int64_t lastDts_ = AV_NOPTS_VALUE;  ///< Of the last picture packet fed since the last flush.
  int64_t dtsStep_ = 0;               ///< The least step between whole packets' decoding times.
  bool followsMarked_ = false;        ///< The last H.264 packet was marked damaged.
  h264::ReferenceChain chain_;        ///< Of the H.264 packets fed since the last flush.
  /// A reference picture was damaged or missing since the last whole key frame.
  bool referencesLost_ = false;
  /// The frame number of the reference picture at which the latest recovery point that a whole picture stated holds,
  /// until it has come or a reference picture is damaged before it.
  std::optional<uint32_t> recoveryAt_;
  /// Where the last whole key frame, not an IDR picture, followed lost references, its stamp: the pictures that show
  /// before it refer to those.
  int64_t leadingBefore_ = AV_NOPTS_VALUE;
};

/// A decoder that has just been opened drops the samples that the stream states to skip at its start (Opus's pre-skip)
/// from the first packet it is given, whatever that packet is. After a seek, that is a packet from within the stream
/// that starts at `streamStart`, whose samples all belong where its stamp puts them. Gives the packet, or a copy in
/// `copy` that tells `decoder` to skip nothing.
const AVPacket& WithoutStartSkip(const AVPacket& packet, const AVCodecContext& decoder, int64_t streamStart,
                                 AVPacketPtr& copy);

}  // namespace drevo
