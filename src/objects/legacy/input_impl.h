// The inside of a legacy input: its source, its streams and its reading thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/worker_thread.h"
#include "media/ffmpeg/key_index.h"
#include "objects/legacy/bitrate.h"
#include "objects/legacy/frame_queue.h"
#include "objects/legacy/legacy_input.h"
#include "objects/legacy/legacy_source.h"
#include "props/props.h"

namespace drevo {

class LegacyInput::Impl {
 public:
  Impl(std::u16string_view prefix, XMLNodePtr info, LegacyInputSink sink)
      : prefix_(prefix), info_(std::move(info)), state_(sink) {
    state_.wakeReader = [this] { reader_.Wake(); };
    state_.reseek = [this](uint64_t request, Time target, Time extraMargin, bool backOff, Time picture,
                           const std::function<void()>& dropQueued) {
      // A newer request stands, and its own restart flushes: a flush begun for this one would come after that restart
      // had ended its own, and nothing would end it.
      if (!BeginReseekFlush(request)) return;
      // The flush begins at once, as it does for a seek of the host's: it ends a wait of the receiver for room, which a
      // delivery of another stream may be in, and which would hold up that stream's restart.
      if (state_.sink.receiver) {
        for (const auto& [index, queue] : queues_) {
          if (!queue->Name().empty()) state_.sink.receiver->ReceiveReset(queue->Name().c_str(), nullptr, 1);
        }
      }
      // What the stream has queued goes while no newer request can be taken: after that, it may be that one's.
      if (RequestSeek(target, state_.seekMargin, true, state_.seekDirection, extraMargin,
                      Again{.request = request, .backOff = backOff, .picture = picture})) {
        dropQueued();
      }
      EndReseekFlush();
    };
  }
  ~Impl() { Close(); }

  /// Publishes into the node given at construction and speaks to no sink: Adopt, once it has succeeded, moves both
  /// to the file object.
  /// The waits of the open of a local file end at `deadline`.
  HRESULT Open(std::u16string_view path, XMLNodePtr options, LegacyOpenShared& shared, Time startOffset,
               const Deadline& deadline);
  /// Copies what the open published into `info`, which is from then on where the input tells of itself, and announces
  /// the streams to `sink`, which from then on gets the frames and notices. For the thread that opened, after Open.
  void Adopt(const XMLNodePtr& info, LegacyInputSink sink);
  /// The open under way has been given up: it stops at its next abortable call. Any thread.
  void Abandon() {
    abandoned_ = true;
    source_.Abandon();
  }
  bool IsAbandoned() const { return abandoned_; }
  HRESULT Play();
  void StopReading();
  void Close();
  /// A seek made again by a stream, of the request numbered `request`.
  struct Again {
    uint64_t request = 0;
    bool backOff = false;    ///< It sets `backingOff`.
    Time picture = kNoTime;  ///< Sets `pictureAgain`, unless kNoTime.
  };
  /// Without `again`, a request of the host's, which ends any backing off.
  bool RequestSeek(Time time, Time margin, bool force, int32_t direction, Time extraMargin,
                   std::optional<Again> again = std::nullopt);
  bool SeekToFrame(int32_t frame, Time margin, bool force, int32_t direction);
  Time GetDuration() const;
  bool SendStreamEnd();
  HRESULT HasFailedThread() const;

  XMLNodePtr InfoNode() const { return prefix_.empty() ? info_ : GetOrCreateNode(info_, NodeName()); }
  std::u16string NodeName() const { return prefix_.substr(0, prefix_.size() - 1); }

  const std::u16string prefix_;
  XMLNodePtr info_;     ///< The file object's "info" once the open has been adopted.
  XMLNodePtr ownInfo_;  ///< Where this input tells of itself: "info", or its node below that. Set by the open.
  std::optional<int64_t> firstGopTimecode_;  ///< Of the video's first packet, when it was looked for.
  std::atomic<bool> abandoned_ = false;
  LegacyInputState state_;
  LegacySource source_;
  std::map<int, std::unique_ptr<FrameQueue>> queues_;  ///< By stream index.
  FrameQueue* video_ = nullptr;
  /// Orders the requests of seeks with each other and with the reading thread's take of them. A stream's decoding
  /// thread makes a seek again from what a request's restart told it, which a newer request that the reading thread
  /// has not yet taken, or is performing, must not give way to.
  mutable std::mutex requestLock_;
  Time pendingSeek_ = -1;      ///< 100 ns on the input's time line, or -1.
  uint64_t requests_ = 0;      ///< The number of the latest request stored; each one takes the next.
  uint64_t requestHolds_ = 0;  ///< The count of held flushes as the latest request was stored.
  /// The seeks made again whose flush has begun and whose request is not yet stored or refused. The reading thread
  /// takes no request while there are any: the restart of that request ends the flush, which must have begun by then.
  int32_t reseekFlushes_ = 0;
  std::condition_variable reseekFlushed_;
  CWorkerThread reader_;
  mutable std::mutex seekLock_;  ///< Orders the requests of seeks with the start of the reading thread.
  MBitrateCalcOld bitrate_;
  /// After a seek that reached back for the sound, the video's packets before its key picture are passed over
  /// undecoded: the picture's stream, and its stamp in the stream's units. The reading thread's own.
  struct PassOver {
    int stream = -1;
    int64_t key = 0;
  };
  std::optional<PassOver> passOver_;
  /// The key pictures of the video as the container's index lists them, copied by the reading thread, whose demuxer
  /// adds to the index as it reads; null where the container's index lists not every key picture.
  mutable std::mutex keyIndexLock_;
  std::shared_ptr<const KeyIndex> keyIndex_;
  Time keyIndexShift_ = 0;  ///< Added to a time on the input's time line, gives the index's: from the source's start.
  int indexedEntries_ = 0;  ///< The reading thread's own.

  /// 100 ns, the length of the group of pictures that holds `time` on the input's time line, as the container's index
  /// lists it; 0 where it lists not both of its key pictures.
  Time IndexedGroupAt(Time time) const;

 private:
  HRESULT OpenStreams(LegacyOpenShared& shared, const XMLNodePtr& options);
  void PublishSource(const XMLNodePtr& node);
  void SetBuffering(const XMLNodePtr& options);
  void LoadSideCars(std::u16string_view path);
  void Announce();
  bool DetectNetwork(const XMLNodePtr& options);

  HRESULT ReadLoop();
  /// Seeks for the request numbered `request`, stored when the input's count of held flushes was `holds`.
  void PerformSeek(Time target, uint64_t request, uint64_t holds);
  /// Where a seek of a stream that stamps no picture starts for `time` (100 ns on the input's time line), and where the
  /// first picture that it gives shows; nothing where the open counted no place for it.
  struct BareLanding {
    int64_t position = 0;
    Time start = 0;
  };
  std::optional<BareLanding> BareLandingFor(Time time) const;
  /// Whether the first packets after a seek by time tell where its pictures land (KeyLateBy): pictures that FFmpeg
  /// demuxes, which stamps place.
  bool PeeksAtLanding() const;
  /// Of a seek for `target` (100 ns on the source's clock) whose first picture is a key picture with a stamp, how much
  /// later than the target that picture starts (`LateStart`); nothing where it starts in time, or the packets cannot
  /// tell.
  std::optional<Time> KeyLateBy(Time target);
  /// Of a seek, where its first picture starts (100 ns on the source's clock): nothing where that is no key picture
  /// with a stamp, or the packets cannot tell.
  std::optional<Time> LandingKeyStart();
  /// Whether a seek for `target` begins with a key picture that starts in time for it.
  bool LandsInTime(Time target);
  /// Whether a seek by time lands for the pictures alone, and its first packets tell whether it reaches back for the
  /// sound (LookForSound): pictures with sound that FFmpeg demuxes beside them.
  bool LandsForPictures() const;
  /// What the first packets after a seek that landed for the pictures tell.
  struct SoundLook {
    /// Where the key picture starts that the pictures decode from, on the input's time line; nothing where the first
    /// picture is none, or has no stamp, and the packets tell nothing.
    std::optional<Time> key;
    /// Where the seek is made from instead (100 ns on the source's clock), for the sound that the target's frame needs
    /// before that key picture, which is then passed over to (`passOver_`); nothing where it came with the pictures.
    std::optional<Time> reach;
    /// Beyond the last picture, which the packets tell by the end of the file: where it starts, on the source's clock.
    /// That picture shows, and the streams restart for it, so that the sound kept is its own.
    std::optional<Time> last;
  };
  /// Of a seek for `target`, 100 ns on the source's clock.
  SoundLook LookForSound(Time target);
  void SeekFailed();
  /// Tells every stream that nothing more comes: at the end of the input, or where the read `failure` (kErrDevice)
  /// left the rest of a local file unread.
  void EndOfInput(HRESULT failure = S_OK);
  void RestartAfterStall();
  bool AnyQueueStarving() const;
  /// Copies the video's index where the demuxer has added to it.
  void TakeKeyIndex();
  /// Whether `packet`, read after a seek that reached back for the sound, lies before the key picture that the seek
  /// is for, and is passed over.
  bool PassesOver(const MPacket& packet);
  /// Tells the input's progress of a packet of `stream` read for `queue`.
  void NoteRead(const AVStream& stream, const FrameQueue& queue, const AVPacket& packet);
  bool IsSeekPending() const {
    const std::scoped_lock lock(requestLock_);
    return pendingSeek_ != -1;
  }
  /// Whether the request numbered `request` is still the latest, so that a seek made again of it begins its flush.
  bool BeginReseekFlush(uint64_t request);
  void EndReseekFlush();
  /// Takes the pending request, once no seek made again is flushing, with its number and the count of held flushes
  /// as it was stored; -1 for none.
  Time TakeRequest(uint64_t& request, uint64_t& holds);
  /// Ends the reading thread's wait in TakeRequest, once the input is stopping.
  void CancelRequestWait();
  void OfferCaptions(const AVStream& stream, const ComPtr<MPacket>& packet);
};

}  // namespace drevo
