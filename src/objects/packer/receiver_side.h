// The file object as a receiver: senders push frames into it, each under its stream's name, and it passes on the
// frames of its main input with the audio of all its inputs laid side by side, on one unbroken time line.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "drevo/file.h"
#include "objects/packer/packer.h"
#include "objects/packer/packer_inputs.h"
#include "objects/packer/sound_outlook.h"
#include "platform/sync/event.h"
#include "props/xml_node.h"

namespace drevo {

/// How long a live main frame waits for its sound at most, ms.
constexpr uint32_t kLiveMixMs = 3000;

/// Where the receiver side hands on what it has put together: the file object's control of position and rate.
class ReceivedFrameSink {
 public:
  /// Passes a frame on; a push from before a reset notice after `epoch` is dropped.
  virtual HRESULT DeliverFrame(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch) = 0;
  /// The main input ended, at `epoch`: after a reset notice since, the end is that of the old position.
  virtual HRESULT OnStreamEnd(IUnknown* sender, uint32_t flags, Packer::Epoch epoch) = 0;
  /// How long the sound of the next main picture is waited for at least, ms. A picture that the sink awaits must not be
  /// lost to sound that comes late, since the one after it would take its place: a still's, or the one that a step of
  /// reverse play lands on. 0 where the mix's own limit holds.
  virtual uint32_t SoundPatienceMs() const { return 0; }
  /// What the sound of a stretch that ends at `stop`, as the sender timed it, may still bring: sound still coming is
  /// waited for as long as a live frame's, and sound known to be missing not at all.
  virtual SoundOutlook SoundOutlookFor(Time /*stop*/) const { return SoundOutlook::kUnknown; }
  /// Whether the main pictures may lack some on purpose, as where the inputs leave out those that no step of play at a
  /// rate shows: each then keeps its own start, and its own sound, where a gap would close onto the picture after it.
  virtual bool KeepsOwnStarts() const { return false; }

 protected:
  ~ReceivedFrameSink() = default;
};

/// The first input whose format has a picture is the main one; a second one with a picture is paired with it, side by
/// side. Each input's audio waits in its own ring until a main frame takes the audio of its time from all of them.
/// Senders call from their own threads, usually one for each input. The waits of a frame end with a flush.
class ReceiverSide {
 public:
  ReceiverSide(Packer& packer, XMLNodePtr options) : packer_(packer), options_(std::move(options)) {}

  /// Must be called before the first frame; the sink must outlive the receiver side.
  void SetSink(ReceivedFrameSink* sink) { sink_ = sink; }

  // As in IMReceiver_I and IMPacker_I.
  HRESULT SetInputFormat(const char16_t* name, const FormatDescriptor* format);
  HRESULT ReceiveFrame(const char16_t* name, IUnknown* sender, IPlatformMediaFrame* frame);
  HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown* sender, uint32_t flags);
  HRESULT ReceiveReset(const char16_t* name, IUnknown* sender, uint32_t flag);

  /// Whether frames are put together, or only passed through.
  bool IsActive() const;
  /// From a reset notice that begins a flush to the one that ends it.
  bool IsFlushing() const;
  /// The picture of the main video input and the audio of all inputs.
  FormatDescriptor GetFormat() const;

  /// Lets the flush of a closed packer end.
  void OnOpen() { flush_.Reset(); }
  /// Between the two calls, the end notices that a stop sends are no end of the second picture's stream.
  void SetStopping(bool stopping) { stopping ? ++stoppings_ : --stoppings_; }
  /// After a stop: the inputs take audio again and the main input's end is passed on once more.
  void Resume();
  /// Forgets every input and name, breaking off what waits for them.
  void Clear();

 private:
  struct Frame;

  /// What SetInputFormat records, for an announced format once it is checked and for that of every frame.
  HRESULT RecordFormat(const char16_t* name, const FormatDescriptor& format);
  enum class Pairing { kNone, kFirst, kSecond };

  HRESULT PassThrough(IUnknown* sender, IPlatformMediaFrame* frame, Packer::Epoch epoch);
  HRESULT PushAudio(const std::u16string& name, Frame& frame);
  HRESULT ParkSecondPicture(IPlatformMediaFrame* frame, Packer::Epoch epoch, HRESULT result);
  HRESULT EmitMainFrame(IUnknown* sender, Frame& frame, bool firstPicture, Packer::Epoch epoch);
  HRESULT ReceiveAudioMaster(const std::u16string& name, IUnknown* sender, Frame& frame, Packer::Epoch epoch);
  /// Places the frame on the output time line; the stored offset and next start move on.
  /// Where `keepsStart`, a gap before the frame stays.
  void PlaceOnTimeline(Frame& frame, Time tolerance, bool keepsStart = false);
  /// Mixes the audio of [start, stop) into the frame. False when it could not be had in time.
  bool MixAudio(Frame& frame);
  /// Reads the mix of one piece of a frame, whose times less `shift` are the sender's, waiting for its sound by what
  /// its input tells of it, or `limitMs` where it tells nothing.
  HRESULT ReadPiece(const FrameTimeRecord& piece, Time shift, const uint8_t*& data, uint32_t& bytes,
                    AudioFormatDesc& format, uint32_t limitMs);
  void TakeSecondPicture(Frame& frame);
  void FlushBegins();

  Packer& packer_;
  const XMLNodePtr options_;
  ReceivedFrameSink* sink_ = nullptr;
  PackerInputs inputs_;
  CEvent flush_{CEvent::kManualReset};  ///< Cancels the waits of the mix and the pairing.

  // The pairing's slot, for one second picture at a time.
  CEvent pairParked_{CEvent::kManualReset};
  CEvent pairFree_{CEvent::kManualReset, true};
  /// The second picture's stream ended: main pictures go out alone until the next flush.
  CEvent pairEnded_{CEvent::kManualReset};
  std::atomic<int> stoppings_ = 0;

  mutable std::recursive_mutex mutex_;  ///< Guards all below.
  std::u16string mainVideoName_;
  std::u16string mainName_;
  std::u16string secondVideoName_;
  FormatDescriptor stored_;
  bool streamEndForwarded_ = false;
  bool mainResetDone_ = false;
  /// A main frame that began a new stretch was dropped: the next one begins it.
  bool carryDiscontinuity_ = false;
  Time expectedStart_ = 0;
  Time offset_ = 0;
  ComPtr<IPlatformMediaFrame> lastVideo_;
  ComPtr<IPlatformMediaFrame> parked_;
};

}  // namespace drevo
