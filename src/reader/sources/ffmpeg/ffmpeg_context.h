// The source context for every file and URL that FFmpeg demuxes.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "media/context_base.h"

namespace drevo {

class DemuxerInput;
class Positioner;

/// Packets leave with the container's start time taken off. Streams that nobody wants are to be discarded on the holder
/// (AVDISCARD_ALL) before a seek, because the seek is exact for the first video stream that is left.
///
/// A seek may have to open the source again. `GetFormatContext` then answers a new holder with the same streams and
/// discard levels; the old one stays valid for those who hold it.
class MContextFMM final : public MContextBase {
 public:
  static ComPtr<MContextFMM> Create();

  MContextFMM();
  ~MContextFMM() override;

  HRESULT Open(std::u16string_view url, const XMLNodePtr& options) override;

  /// No packet comes with a failure. After a time-out the next call goes on where this one stopped.
  HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) override;

  /// Moves the input roughly; the next read finishes the job. Video then starts with a key frame, and with `exact` with
  /// one that shows at or before `time`, or else at the start of the source. -1 for a live source.
  HRESULT Seek(Time time, uint32_t flags, bool exact) override;

  void Close() override;
  uint32_t GetKind() const override;

 private:
  void SettleTiming(std::u16string_view url, const XMLNodePtr& options);
  HRESULT StartPositioning(Time target, uint32_t flags, bool exact);
  HRESULT Start(std::unique_ptr<Positioner> positioner);
  std::unique_ptr<Positioner> PositionerByBytes(Time target) const;
  void DropInput();

  /// Held for the whole of an open, a read, a seek and a close. Guards the members below.
  std::mutex lock_;
  std::unique_ptr<DemuxerInput> input_;
  /// From a seek until its first packet is known.
  std::unique_ptr<Positioner> positioner_;
  /// The stamps hold only when the input is read from its start.
  bool seeksFromStart_ = false;
  /// The start is reached only by opening the source again, as that of a server that takes no byte ranges.
  bool reopensForStart_ = false;
  /// Read but not yet handed out, oldest first.
  std::deque<ComPtr<MPacket>> readAhead_;
};

}  // namespace drevo
