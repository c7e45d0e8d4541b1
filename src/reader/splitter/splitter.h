// One opened source, read ahead on a thread of its own into a queue for each stream that is decoded.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "captions/side_channel.h"
#include "core/worker_thread.h"
#include "media/context_base.h"
#include "media/ffmpeg/key_index.h"
#include "reader/splitter/packet_store.h"

namespace drevo {

/// One thread at a time repositions. Packets of one stream are taken by one thread at a time, and those of different
/// streams may be taken on different threads at once, as a frame's sound is beside its pictures. Any may use the
/// getters.
class MActiveSplitter final : public AutoObjBase {
 public:
  /// Takes over an opened context, whose reads `options` set.
  MActiveSplitter(ComPtr<MContextBase> context, XMLNodePtr options);
  ~MActiveSplitter() override { StopThread(); }

  /// Writes the buffer limits that apply to the source into the options, "buffer.min" and "buffer.max". An open
  /// publishes them as it publishes the rest of what it found.
  void PublishLimits() const;

  /// With `refresh`, the context first looks for what has been added to its source.
  ComPtr<AVFormatContextFFM> GetFormatContext(bool refresh = false) const;
  uint32_t GetContextKind() const { return context_->GetKind(); }
  bool IsLive() const { return GetContextKind() & kContextLive; }
  /// The name that the source was opened by.
  std::u16string GetUrl() const { return context_->GetUrl(); }
  /// Whether the source is named by a URL; it need not be live.
  bool IsNetwork() const { return isNetwork_; }

  /// Gives a stream a queue, before reading starts. `tag` numbers it among the tracks of its kind in published names.
  /// The first video stream starts the search for captions. S_FALSE when it has a queue already.
  HRESULT EnableStream(int stream, uint32_t tag);
  /// A negative index removes every queue.
  bool RemoveStream(int stream);

  /// Starts reading ahead; the first request for a packet does so too.
  HRESULT StartAndPrefill();
  /// Aborts the read under way and ends the thread. The queues keep what they hold.
  void StopThread();

  /// Makes every stream go on from `position`, or from its key frame before; `exact` insists that it is not after.
  /// No packet read earlier is handed out afterwards. It costs nothing when the queues start there, untouched.
  void Reposition(Time position, bool exact);

  /// Waits until `stream` has a packet. kErrEndOfStream when the source has no more for it, kErrConnectionLost when the
  /// last read timed out or the connection broke off, kErrBadIndex for a stream without a queue; E_ABORT; kErrTimeout.
  HRESULT WaitForPacket(int stream, Deadline deadline, CEvent* abort);
  /// The same, and takes the packet. A negative `stream` is the one whose packet was read first.
  HRESULT GetPacket(int stream, Deadline deadline, CEvent* abort, ComPtr<MPacket>& packet);
  /// The same, and shows the packet without taking it: the next GetPacket for the stream takes it. With a `depth`, the
  /// packet that many places behind it, which the queue waits for as for the next.
  HRESULT PeekPacket(int stream, Deadline deadline, CEvent* abort, ComPtr<MPacket>& packet, size_t depth = 0);
  /// The consumer of the sound of `stream` is about to decode it up to `reach`, on the line of its packets' stamps.
  /// After a reposition, the reading goes on until that sound is in, within the lead that the pictures allow, rather
  /// than reading a packet for each that the consumer asks for, each read woken by the consumer and waking it in turn.
  void ReadSoundTo(int stream, Time reach);
  /// The packet just taken from `stream` is passed over, or decoded, on the way to a position: it does not count as a
  /// packet that play has taken, which would set the queues filling.
  void PassedOver(int stream);

  /// The connection broke off; what the source reads next does not follow what it read before, until a reposition.
  bool HasBrokenOff() const;
  /// Of the first video stream to get a queue: where the container's index lists its key pictures, as it stood before
  /// reading began and after the last seek that added to it, as a seek in Matroska adds the cues at the end of a file.
  /// Null for another stream.
  std::shared_ptr<const KeyIndex> KeyIndexOf(int stream) const;

  MSplitterCaptionsBase& Captions() { return captions_; }
  /// A file may hold captions and subtitles some way behind their pictures. Waits until those before `stamp` have been
  /// read or a buffer is full, so that what a frame gets does not depend on how far the thread has come.
  void AwaitSideStreams(Time stamp, CEvent& abort);

 private:
  struct Settings {
    BufferLimits limits;
    uint32_t readTimeoutMs = 0;
  };
  struct Seek {
    Time position = 0;
    bool exact = false;
  };

  /// A consumer's wait for a packet of its stream. Each wakes by its own event, so that consumers of different streams
  /// may wait at once, as a frame's sound does beside its pictures. Made and ended under the lock.
  class PacketWait {
   public:
    PacketWait(MActiveSplitter& splitter, int stream, size_t depth);
    ~PacketWait();
    PacketWait(const PacketWait&) = delete;
    PacketWait& operator=(const PacketWait&) = delete;

    MActiveSplitter& splitter;
    const int stream;
    const size_t depth;  ///< How far behind the stream's next packet lies the one that it waits for.
    /// The packet or the stream's end is there: reading need not go on for this wait.
    bool answered = false;
    CEvent wake{CEvent::kAutoReset};
    PacketWait* next = nullptr;
  };

  Settings ReadSettings() const;
  void StartCaptions(const AVFormatContextFFM& source, const AVStream& video);

  /// What a request for the packet `depth` places behind the next of `stream` gets at this moment, if anything. These
  /// three run under the lock.
  std::optional<HRESULT> TryAnswer(int stream, size_t depth = 0);
  HRESULT AwaitAnswer(std::unique_lock<std::mutex>& lock, int stream, Deadline deadline, CEvent* abort,
                      size_t depth = 0);
  /// Looks for the answer as each read ends, for as long as a read of a local file takes, before the consumer sleeps
  /// for it; nothing where none came by then.
  std::optional<HRESULT> AwaitRead(std::unique_lock<std::mutex>& lock, int stream, size_t depth, CEvent* abort,
                                   const Deadline& deadline);
  bool ShouldRead() const;
  /// After a reposition: whether the pictures have been read too little ahead of their consumer, or the sound of the
  /// picture that it takes next not yet.
  bool LeadsTooLittle() const;
  void EndStarvedStreams();
  /// Whether the queues are filled up to their levels, rather than a few packets ahead of their consumers.
  bool Fills() const { return !sought_ || watched_; }

  HRESULT DemuxThread();
  /// Carries out a pending seek and reads one packet, with the lock released meanwhile.
  void ReadOne(std::unique_lock<std::mutex>& lock);
  /// Of a read that brought no packet to the store.
  void NoteFailedRead(HRESULT result);
  /// The key index of `indexedStream_` afresh, before reading starts or on the thread that reads, which alone adds to
  /// it; null where it lists no more entries than the last one taken.
  std::shared_ptr<const KeyIndex> TakeKeyIndex();
  /// Answers whether the packet carries captions. Runs without the lock.
  bool OfferToCaptions(const MPacket& packet, int64_t generation);
  /// Takes fresh settings and publishes the levels.
  void ExchangeWithOptions();
  /// Writes the levels into the options, or leaves them as they are where memory runs out.
  void PublishLevels() const;

  const ComPtr<MContextBase> context_;
  const XMLNodePtr options_;
  const bool isNetwork_;
  MSplitterCaptionsBase captions_{options_};

  mutable std::mutex mutex_;  ///< Guards all from here to `progress_`.
  Settings settings_;
  MPacketsStore store_;
  std::optional<Seek> pendingSeek_;
  std::optional<Time> untouchedAt_ = 0;  ///< Where the queues start, until a packet is taken.
  int64_t generation_ = 0;               ///< Counts the repositions.
  int32_t readOrder_ = 0;
  HRESULT lastRead_ = S_OK;  ///< Or what consumers are told once their queue is empty.
  bool brokenOff_ = false;   ///< The last read failed for a lost connection, not for a time-out.
  bool readOn_ = false;      ///< Read the next packet whatever the levels.
  /// A local file has been repositioned, and no consumer has taken a second packet of the leading stream since: the
  /// queues fill only a few packets ahead of what a consumer has taken, and as far as one waits. A host that jumps
  /// about would otherwise have seconds of the file read for every jump, on cores that its pictures' decoding needs,
  /// and one that plays on takes that second packet at once.
  bool sought_ = false;
  int32_t passedOver_ = 0;  ///< Packets of the leading stream passed over since the reposition.
  /// The consumers that wait for a packet, the newest first; each entered while it waits, under the lock.
  PacketWait* waits_ = nullptr;
  bool watched_ = false;  ///< A consumer waits for the side streams.
  bool findsCaptions_ = false;
  /// The streams of captions and subtitles, each with the stamp of its last packet since the reposition.
  std::map<int, Time> sideStreams_;
  CEvent progress_{CEvent::kAutoReset};  ///< For the wait for the side streams.
  std::shared_ptr<const KeyIndex> keyIndex_;

  /// Set before reading starts, as the streams get their queues.
  int indexedStream_ = -1;
  /// The entries of its index when it was taken last; the thread that reads alone uses it once it runs.
  int indexedEntries_ = -1;

  /// Counts the reads that ended, for the consumer that looks as each does; written under the lock.
  std::atomic<uint64_t> reads_ = 0;

  CWorkerThread demux_;
};

}  // namespace drevo
