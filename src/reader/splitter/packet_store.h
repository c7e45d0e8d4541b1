// The packet queues of one source, and the rules for how far they are filled.
#pragma once

#include <map>
#include <string>

#include "props/xml_node.h"
#include "reader/splitter/packet_queue.h"

namespace drevo {

/// How much of each stream is read ahead.
struct BufferLimits {
  Time min = 0;  ///< A queue that ran dry hands out nothing until it holds this much again.
  Time max = 0;  ///< Reading pauses here.
};

/// Not thread-safe: the splitter's lock guards it.
class MPacketsStore {
 public:
  /// `tag` is the stream's number among the tracks of its kind, and `statedEnd` where the file says that it ends, if it
  /// says so. False when the stream has a queue already.
  bool AddStream(int stream, MediaType type, uint32_t tag, Time statedEnd = kNoTime);
  /// A negative index removes all. False when the stream had no queue.
  bool RemoveStream(int stream);
  /// Null when the stream has none.
  MPacketDeq* Find(int stream);

  /// Drops a packet whose stream has no queue. Answers whether the packet leaves its own queue short of the maximum,
  /// which is a reason to read on.
  bool Push(ComPtr<MPacket> packet, const BufferLimits& limits);
  /// Empties every queue.
  void Restart();
  /// Marks a stream of pictures or sound ended, once it has handed out what it holds, that the read has gone on far
  /// without: by `margin` past its stated end and its last packet, or by more bytes of the others than any stretch that
  /// damage costs one stream alone. Both are measured in what was read, so that a file's streams end at the same
  /// packets on any machine, and the others never pile up without bound.
  void EndStarvedStreams(Time margin);

  /// Whether a queue has run dry, or the leading one (the first video stream, else the shortest) is not full.
  bool NeedsMoreData(const BufferLimits& limits) const;
  /// Whether the leading queue (the first video stream, else the shortest) holds fewer than `packets` and may get more.
  bool LeadsByLessThan(size_t packets) const;
  /// Whether a stream of sound has been read to short of the time of the leading video queue's next packet, or of what
  /// its consumer is about to decode, while that queue spans less than `longest`: a container may file sound well
  /// behind its pictures.
  bool SoundTrailsLead(Time longest) const;
  /// The consumer of `stream` is about to decode its sound up to `reach`, on the line of the packets' stamps, until the
  /// restart.
  void WantSoundTo(int stream, Time reach);
  /// The duration of the fullest audio or video queue other than that of `stream`; 0 when there is none.
  Time GetBufferedDurationBeside(int stream) const;
  /// Whether the stream is the leading one, whose level decides how far to read.
  bool Leads(int stream) const { return leadingStream_ < 0 || stream == leadingStream_; }
  /// The stream whose first packet was read first; the lowest when all are empty, and -1 without queues.
  int NextStreamInReadOrder() const;

  /// Writes each queue's level and bit rate, and the source's bit rate.
  void Publish(const XMLNodePtr& options) const;

 private:
  struct Stream {
    /// Subtitles come when they come: an empty queue of theirs is no reason to read on.
    bool IsContinuous() const { return type == MediaType::kVideo || type == MediaType::kAudio; }

    MediaType type;
    std::u16string levelName;
    std::u16string rateName;
    MPacketDeq queue;
    Time statedEnd = kNoTime;
    /// The bytes queued since the restart up to the stream's last packet, and that packet's time.
    int64_t bytesUpToLast = 0;
    Time lastTime = kNoTime;
    /// The latest time that a packet queued since the restart reaches to, with its duration.
    Time reach = kNoTime;
    /// How far its consumer said since the restart that it is about to decode the sound.
    Time wanted = kNoTime;
  };

  static Stream MakeStream(MediaType type, uint32_t tag, Time statedEnd = kNoTime);

  std::map<int, Stream> streams_;
  /// The kinds of packet that were dropped for want of a queue.
  std::map<MediaType, Stream> unqueued_;
  int leadingStream_ = -1;
  MBitrateCalc meter_;
  /// What was queued since the restart, and the latest time of it.
  int64_t bytesSinceRestart_ = 0;
  Time newestTime_ = kNoTime;
};

}  // namespace drevo
