// One stream in the Media SDK: an elementary stream goes in, NV12 pictures in system memory come out.
#pragma once

#include <deque>
#include <functional>

#include "decoders/quicksync/frame_allocators.h"
#include "decoders/quicksync/sdk_bitstream.h"
#include "media/ffmpeg/owners.h"

namespace drevo {

/// The values of the option "decoder.quicksync".
enum class QuickSyncMode { kSystemMemory = 1, kVideoMemory = 2, kSoftware = 3 };

inline constexpr AVRational kSdkTimeBase = {1, 90000};

/// The SDK decodes ahead on threads of its own; pictures are collected as they finish. One thread at a time.
class QuickSyncSession {
 public:
  /// Takes the pictures in display order, with their scan and aspect, and their times in 100 ns.
  using Sink = std::function<void(AVFramePtr)>;

  explicit QuickSyncSession(Sink sink) : sink_(std::move(sink)) {}
  ~QuickSyncSession();

  /// Falls back from the hardware that `wanted` asks for to any, and then to software. E_FAIL when there is neither.
  HRESULT Connect(QuickSyncMode wanted);
  QuickSyncMode Mode() const { return mode_; }

  /// Sets the decoder up for the header in `bitstream`, which stays there. `frameRate` holds when the header has none.
  /// `kErrUnsupportedFormat` when its pictures are not NV12.
  HRESULT InitDecoder(mfxU32 codec, MQSBitstream& bitstream, AVRational frameRate);

  /// Takes all that it can from `bitstream` and delivers what is finished.
  HRESULT Decode(MQSBitstream& bitstream);
  /// Delivers all pictures that are left.
  HRESULT Drain();
  /// Drops them.
  void Discard();

 private:
  struct Output {
    mfxFrameSurface1* surface;
    mfxSyncPoint done;
  };
  enum class Wait : mfxU32 { kNo = 0, kUntilDone = MFX_INFINITE };

  bool TryImplementation(mfxIMPL implementation);
  HRESULT ReadHeader(MQSBitstream& bitstream, AVRational frameRate);
  HRESULT AllocateSurfaces();

  /// Calls the decoder until it asks for more data; without a bitstream that is when it is empty.
  HRESULT Pump(mfxBitstream* bitstream);
  mfxStatus DecodeInto(mfxFrameSurface1& work, mfxBitstream* bitstream);
  mfxFrameSurface1* FindFreeSurface();
  /// Delivers the oldest output. S_FALSE when there is none, or it is not finished.
  HRESULT TakeOldest(Wait wait);
  HRESULT TakeAll(Wait wait);
  HRESULT CopyOut(mfxFrameSurface1& surface);

  const Sink sink_;
  QuickSyncMode mode_ = QuickSyncMode::kSoftware;
  mfxIMPL implementation_ = 0;
  mfxVideoParam parameters_ = {};

  // The session uses all that is declared before it.
  VaDisplayPtr display_;
  std::unique_ptr<MQSAllocatorBase> allocator_;
  std::vector<mfxFrameSurface1> surfaces_;
  std::unique_ptr<std::remove_pointer_t<mfxSession>, decltype(&MFXClose)> session_{nullptr, MFXClose};

  std::deque<Output> outputs_;  ///< In display order. Their surfaces are not free.
  bool fed_ = false;            ///< Since the last drain.
  bool discarding_ = false;
};

}  // namespace drevo
