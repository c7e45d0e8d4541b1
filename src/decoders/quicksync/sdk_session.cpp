#include "decoders/quicksync/sdk_session.h"

#include <algorithm>

#include "decoders/hardware/hardware_decoder.h"
#include "platform/com/errors.h"
#include "platform/sync/clock.h"

namespace drevo {
namespace {

constexpr mfxU16 kAsyncDepth = 4;

int AdapterOf(mfxIMPL implementation) {
  switch (MFX_IMPL_BASETYPE(implementation)) {
    case MFX_IMPL_HARDWARE2: return 1;
    case MFX_IMPL_HARDWARE3: return 2;
    case MFX_IMPL_HARDWARE4: return 3;
    default: return 0;
  }
}

AVFramePtr CopyPicture(const mfxFrameSurface1& surface) {
  const mfxFrameInfo& info = surface.Info;
  const mfxFrameData& data = surface.Data;
  const ptrdiff_t pitch = ptrdiff_t{data.PitchHigh} << 16 | data.PitchLow;
  AVFramePtr picture = CopyNv12Picture(data.Y + info.CropY * pitch + info.CropX,
                                       data.UV + info.CropY / 2 * pitch + info.CropX, pitch, info.CropW, info.CropH);

  picture->interlaced_frame = info.PicStruct == MFX_PICSTRUCT_FIELD_TFF || info.PicStruct == MFX_PICSTRUCT_FIELD_BFF;
  picture->top_field_first = info.PicStruct == MFX_PICSTRUCT_FIELD_TFF;
  const bool hasAspect = info.AspectRatioW != 0 && info.AspectRatioH != 0;
  picture->sample_aspect_ratio = hasAspect ? ReduceRatio(info.AspectRatioW, info.AspectRatioH) : AVRational{1, 1};

  const auto stamp = static_cast<int64_t>(data.TimeStamp);
  picture->pts = stamp == MFX_TIMESTAMP_UNKNOWN ? kNoTime : TimestampTo100ns(stamp, kSdkTimeBase);
  if (info.FrameRateExtN > 1) picture->pkt_duration = av_rescale(kSecond, info.FrameRateExtD, info.FrameRateExtN);
  return picture;
}

}  // namespace

QuickSyncSession::~QuickSyncSession() {
  if (session_) MFXVideoDECODE_Close(session_.get());
}

HRESULT QuickSyncSession::Connect(QuickSyncMode wanted) {
  mode_ = wanted;
  const mfxIMPL preferred = MFX_IMPL_HARDWARE_ANY | (wanted == QuickSyncMode::kVideoMemory ? MFX_IMPL_VIA_VAAPI : 0);
  if (wanted != QuickSyncMode::kSoftware && (TryImplementation(preferred) || TryImplementation(MFX_IMPL_HARDWARE))) {
    return S_OK;
  }
  mode_ = QuickSyncMode::kSoftware;
  return TryImplementation(MFX_IMPL_SOFTWARE) ? S_OK : E_FAIL;
}

bool QuickSyncSession::TryImplementation(mfxIMPL implementation) {
  session_.reset();
  mfxVersion version = {};
  version.Major = 1;
  mfxSession session = nullptr;
  if (MFXInit(implementation, &version, &session) < MFX_ERR_NONE) return false;
  session_.reset(session);
  if (MFXQueryIMPL(session, &implementation_) != MFX_ERR_NONE) return false;
  if (implementation == MFX_IMPL_SOFTWARE) return true;

  display_ = VaDisplay::Open(AdapterOf(implementation_));
  return display_ && MFXVideoCORE_SetHandle(session, MFX_HANDLE_VA_DISPLAY, display_->Get()) == MFX_ERR_NONE;
}

HRESULT QuickSyncSession::InitDecoder(mfxU32 codec, MQSBitstream& bitstream, AVRational frameRate) {
  parameters_.mfx.CodecId = codec;
  if (const HRESULT result = ReadHeader(bitstream, frameRate); Failed(result)) return result;
  parameters_.AsyncDepth = kAsyncDepth;

  if (mode_ == QuickSyncMode::kVideoMemory) {
    auto allocator = std::make_unique<MQSAllocatorHW>(display_);
    if (MFXVideoCORE_SetFrameAllocator(session_.get(), &allocator->Callbacks()) != MFX_ERR_NONE) return E_FAIL;
    allocator_ = std::move(allocator);
    parameters_.IOPattern = MFX_IOPATTERN_OUT_VIDEO_MEMORY;
  } else {
    allocator_ = std::make_unique<MQSAllocatorSW>();
    parameters_.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  }

  mfxVideoParam asked = parameters_;
  const mfxStatus status = MFXVideoDECODE_Query(session_.get(), &asked, &parameters_);
  if (status != MFX_ERR_NONE && status != MFX_WRN_INCOMPATIBLE_VIDEO_PARAM) return E_FAIL;
  if (const HRESULT result = AllocateSurfaces(); Failed(result)) return result;
  return MFXVideoDECODE_Init(session_.get(), &parameters_) >= MFX_ERR_NONE ? S_OK : E_FAIL;
}

HRESULT QuickSyncSession::ReadHeader(MQSBitstream& bitstream, AVRational frameRate) {
  // The SDK takes a start code for one only when a byte follows it. It reads from a copy, since it moves the offset.
  constexpr uint8_t kOneMoreByte[] = {0};
  bitstream.Write(kOneMoreByte);
  mfxBitstream header = bitstream.Record();
  --bitstream.Record().DataLength;
  if (MFXVideoDECODE_DecodeHeader(session_.get(), &header, &parameters_) < MFX_ERR_NONE) return E_FAIL;

  mfxFrameInfo& info = parameters_.mfx.FrameInfo;
  if (info.FrameRateExtN == 0 || info.FrameRateExtD == 0) {
    info.FrameRateExtN = frameRate.num;
    info.FrameRateExtD = frameRate.den;
  }
  if (info.AspectRatioW == 0 || info.AspectRatioH == 0) info.AspectRatioW = info.AspectRatioH = 1;
  return info.FourCC == MFX_FOURCC_NV12 ? S_OK : kErrUnsupportedFormat;
}

HRESULT QuickSyncSession::AllocateSurfaces() {
  mfxFrameAllocRequest request = {};
  const mfxStatus status = MFXVideoDECODE_QueryIOSurf(session_.get(), &parameters_, &request);
  if (status != MFX_ERR_NONE && status != MFX_WRN_PARTIAL_ACCELERATION) return E_FAIL;
  if (request.NumFrameSuggested < kAsyncDepth && (implementation_ & MFX_IMPL_HARDWARE_ANY)) return E_OUTOFMEMORY;

  const bool onAdapter = allocator_->IsVideoMemory() && status == MFX_ERR_NONE;
  request.Type |= onAdapter ? MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET : MFX_MEMTYPE_SYSTEM_MEMORY;
  mfxFrameAllocResponse response = {};
  if (allocator_->Alloc(request, response) != MFX_ERR_NONE) return E_FAIL;

  for (const mfxMemId id : std::span(response.mids, response.NumFrameActual)) {
    mfxFrameSurface1& surface = surfaces_.emplace_back(mfxFrameSurface1{.Info = request.Info});
    surface.Data.MemId = id;
    if (!allocator_->IsVideoMemory()) allocator_->Lock(surface.Data);  // The SDK needs its planes all the time.
  }
  return S_OK;
}

HRESULT QuickSyncSession::Decode(MQSBitstream& bitstream) {
  fed_ = true;
  const HRESULT result = Pump(&bitstream.Record());
  return Failed(result) ? result : TakeAll(Wait::kNo);
}

HRESULT QuickSyncSession::Drain() {
  const HRESULT pumped = std::exchange(fed_, false) ? Pump(nullptr) : S_OK;
  const HRESULT taken = TakeAll(Wait::kUntilDone);
  return Failed(pumped) ? pumped : taken;
}

void QuickSyncSession::Discard() {
  discarding_ = true;
  Drain();
  outputs_.clear();
  discarding_ = false;
}

HRESULT QuickSyncSession::Pump(mfxBitstream* bitstream) {
  // Nothing can abort a call of the SDK, so a device that has hung must not keep us for ever.
  constexpr auto kBusyLimit = 10s;
  for (const Deadline limit = kBusyLimit; !limit.HasPassed();) {
    mfxFrameSurface1* work = FindFreeSurface();
    if (!work && !outputs_.empty()) {
      if (const HRESULT result = TakeOldest(Wait::kUntilDone); Failed(result)) return result;
      continue;
    }
    switch (work ? DecodeInto(*work, bitstream) : MFX_WRN_DEVICE_BUSY) {
      case MFX_ERR_MORE_DATA: return S_OK;
      case MFX_ERR_NONE:
      case MFX_ERR_MORE_SURFACE:
      case MFX_WRN_VIDEO_PARAM_CHANGED: break;
      case MFX_WRN_DEVICE_BUSY:
        if (const HRESULT result = TakeAll(Wait::kNo); Failed(result)) return result;
        SleepFor(1ms);
        break;
      default: return E_FAIL;
    }
  }
  return E_FAIL;
}

mfxStatus QuickSyncSession::DecodeInto(mfxFrameSurface1& work, mfxBitstream* bitstream) {
  // The software implementation would take an identifier to mean that it has an allocator to ask.
  const mfxMemId id = work.Data.MemId;
  if (mode_ == QuickSyncMode::kSoftware) work.Data.MemId = nullptr;
  Output output = {};
  const mfxStatus status =
      MFXVideoDECODE_DecodeFrameAsync(session_.get(), bitstream, &work, &output.surface, &output.done);
  work.Data.MemId = id;
  if (output.surface && output.done) outputs_.push_back(output);
  return status;
}

mfxFrameSurface1* QuickSyncSession::FindFreeSurface() {
  for (mfxFrameSurface1& surface : surfaces_) {
    if (!surface.Data.Locked && std::ranges::count(outputs_, &surface, &Output::surface) == 0) return &surface;
  }
  return nullptr;
}

HRESULT QuickSyncSession::TakeOldest(Wait wait) {
  if (outputs_.empty()) return S_FALSE;
  const Output oldest = outputs_.front();
  const mfxStatus status = MFXVideoCORE_SyncOperation(session_.get(), oldest.done, static_cast<mfxU32>(wait));
  if (status == MFX_WRN_IN_EXECUTION) return S_FALSE;

  outputs_.pop_front();
  if (discarding_) return S_OK;
  return status >= MFX_ERR_NONE ? CopyOut(*oldest.surface) : E_FAIL;
}

HRESULT QuickSyncSession::TakeAll(Wait wait) {
  HRESULT result = S_OK;
  while (result == S_OK) result = TakeOldest(wait);
  return result;
}

HRESULT QuickSyncSession::CopyOut(mfxFrameSurface1& surface) {
  if (allocator_->Lock(surface.Data) != MFX_ERR_NONE) return E_UNEXPECTED;
  const HRESULT result = Guarded([&] {
    sink_(CopyPicture(surface));
    return S_OK;
  });
  allocator_->Unlock(&surface.Data);
  return result;
}

}  // namespace drevo
