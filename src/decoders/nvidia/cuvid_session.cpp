/*
 * Feeds an elementary stream to the NVIDIA parser and answers its callbacks. A sequence keeps or
 * remakes the decoder, a decode call fills a surface, and a display call maps that surface, copies
 * it to system memory and hands the picture to the sink. The callbacks run inside Parse, on the
 * caller's thread and with the CUDA context current. They can report a failure to the parser only
 * as 0, so the HRESULT itself travels through `failure_` back to Parse.
 */
#include "decoders/nvidia/cuvid_session.h"

#include <algorithm>
#include <tuple>

#include "decoders/hardware/hardware_decoder.h"
#include "platform/com/errors.h"

namespace drevo {
namespace {

constexpr int kMostSurfaces = 20;

int ShownWidth(const CUVIDEOFORMAT& format) { return format.display_area.right - format.display_area.left; }
int ShownHeight(const CUVIDEOFORMAT& format) { return format.display_area.bottom - format.display_area.top; }

// The tuple holds references, so compare it while both formats are still alive.
auto Geometry(const CUVIDEOFORMAT& format) {
  const auto& area = format.display_area;
  return std::tie(format.coded_width, format.coded_height, area.left, area.top, area.right, area.bottom);
}

/// Runs one of the driver's creating functions, whose first argument receives the object.
template <class Handle, class Create, class... Arguments>
bool Make(CudaOwner<Handle>& owner, CUresult (*destroy)(Handle), Create create, Arguments... arguments) {
  // The old object goes first, so the session never holds two decoders. If the creation then
  // fails, the owner stays empty, which the callbacks test for.
  owner.reset();
  Handle handle = nullptr;
  if (create(&handle, arguments...) != CUDA_SUCCESS) return false;
  owner = CudaOwner<Handle>(handle, destroy);
  return true;
}

}  // namespace

int CountDecodeSurfaces(const CUVIDEOFORMAT& format) {
  constexpr int64_t kPixelBudget = 0x1000000;
  constexpr int kFewestSurfaces = 10;
  // 1280x720 affords 16777216 / 921600 = 18 surfaces; 1920x1088 affords 8 and is raised to 10;
  // 720x576 affords 40 and is cut to 20. The lower bound of 1 avoids a division by zero for an
  // empty size.
  const int64_t affordable = kPixelBudget / std::max<int64_t>(int64_t{format.coded_width} * format.coded_height, 1);
  return std::clamp<int>(std::max<int>(affordable, format.min_num_decode_surfaces), kFewestSurfaces, kMostSurfaces);
}

CuvidSession::~CuvidSession() {
  // Without a context none of the other objects was made, and `driver_` may be null as well.
  if (!context_) return;
  const CurrentCudaContext current(*driver_, context_.get());
  // These three go while the context is current. The lock and the context follow as members, in
  // reverse order of declaration, and the driver goes last.
  parser_.reset();
  decoder_.reset();
  stream_.reset();
}

HRESULT CuvidSession::Open(const CUVIDEOFORMAT& expected) {
  driver_ = CudaDriver::Load();
  if (!driver_ || !CreateContext()) return E_FAIL;
  const CurrentCudaContext current(*driver_, context_.get());
  // The order counts: the decoder takes the lock, and the parser takes the surface count that
  // CreateDecoder sets. The first failure skips the rest.
  const bool made = current && Make(lock_, driver_->lockDestroy, driver_->lockCreate, context_.get()) &&
                    CreateDecoder(expected) && CreateParser(expected) &&
                    Make(stream_, driver_->streamDestroy, driver_->streamCreate, 0);
  return made ? S_OK : E_FAIL;
}

bool CuvidSession::CreateContext() {
  const std::optional<CUdevice> device = driver_->ChooseDevice();
  CUcontext popped;  // A new context starts out as the thread's own.
  return device &&
         Make(context_, driver_->contextDestroy, driver_->contextCreate, CU_CTX_SCHED_BLOCKING_SYNC, *device) &&
         driver_->contextPop(&popped) == CUDA_SUCCESS;
}

bool CuvidSession::CreateDecoder(const CUVIDEOFORMAT& format) {
  format_ = format;
  surfaces_ = CountDecodeSurfaces(format);

  CUVIDDECODECREATEINFO info = {
      .ulWidth = format.coded_width,
      .ulHeight = format.coded_height,
      .ulNumDecodeSurfaces = static_cast<tcu_ulong>(surfaces_),
      .CodecType = format.codec,
      .ChromaFormat = cudaVideoChromaFormat_420,
      .ulCreationFlags = cudaVideoCreate_PreferCUVID,
      .OutputFormat = cudaVideoSurfaceFormat_NV12,
      .DeinterlaceMode = cudaVideoDeinterlaceMode_Adaptive,
      .ulTargetWidth = static_cast<tcu_ulong>(FFALIGN(ShownWidth(format), 2)),
      .ulTargetHeight = static_cast<tcu_ulong>(FFALIGN(ShownHeight(format), 2)),
      .ulNumOutputSurfaces = 2,
      .vidLock = lock_.get(),
  };
  // The area is scaled to the target, so the two have the same size.
  info.display_area.left = format.display_area.left;
  info.display_area.top = format.display_area.top;
  // An odd size was rounded up for NV12, so the area grows with it: 719 shown columns from left 0
  // give a right edge of 720.
  info.display_area.right = format.display_area.left + info.ulTargetWidth;
  info.display_area.bottom = format.display_area.top + info.ulTargetHeight;
  return Make(decoder_, driver_->decoderDestroy, driver_->decoderCreate, &info);
}

template <class Argument, HRESULT (CuvidSession::*kHandler)(Argument&)>
int CuvidSession::Callback(void* session, Argument* argument) {
  auto& self = *static_cast<CuvidSession*>(session);
  const HRESULT result = Guarded([&] { return (self.*kHandler)(*argument); });
  // The parser takes a value above 1 from the sequence callback as its new number of surfaces, so
  // it keeps in step with a decoder that was remade with more.
  if (Succeeded(result)) return std::is_same_v<Argument, CUVIDEOFORMAT> ? self.surfaces_ : 1;
  // The first failure is kept, since later ones in the same call may only follow from it.
  if (Succeeded(self.failure_)) self.failure_ = result;
  return 0;
}

bool CuvidSession::CreateParser(const CUVIDEOFORMAT& format) {
  CUVIDEOFORMATEX extended = {.format = format};
  CUVIDPARSERPARAMS parameters = {
      .CodecType = format.codec,
      .ulMaxNumDecodeSurfaces = static_cast<unsigned>(surfaces_),
      .ulMaxDisplayDelay = 2,
      .pUserData = this,
      .pfnSequenceCallback = Callback<CUVIDEOFORMAT, &CuvidSession::OnSequence>,
      .pfnDecodePicture = Callback<CUVIDPICPARAMS, &CuvidSession::OnDecode>,
      .pfnDisplayPicture = Callback<CUVIDPARSERDISPINFO, &CuvidSession::OnDisplay>,
      .pExtVideoInfo = &extended,
  };
  return Make(parser_, driver_->parserDestroy, driver_->parserCreate, &parameters);
}

HRESULT CuvidSession::Parse(CUVIDSOURCEDATAPACKET packet) {
  const CurrentCudaContext current(*driver_, context_.get());
  failure_ = S_OK;
  const bool parsed = current && driver_->parse(parser_.get(), &packet) == CUDA_SUCCESS;
  // A callback's own error comes before the driver's. E_FAIL stands for a refusal that no callback
  // has explained.
  return parsed || Failed(failure_) ? failure_ : E_FAIL;
}

void CuvidSession::Discard() {
  // The end of stream makes the parser hand out what it holds, and with this flag OnDisplay
  // returns before it maps anything.
  discarding_ = true;
  Parse({.flags = CUVID_PKT_ENDOFSTREAM});
  discarding_ = false;
}

HRESULT CuvidSession::OnSequence(CUVIDEOFORMAT& format) {
  if (format.chroma_format != cudaVideoChromaFormat_420 || format.bit_depth_luma_minus8 != 0 ||
      format.bit_depth_chroma_minus8 != 0) {
    // With no decoder, OnDecode and OnDisplay fail until a supported sequence makes a new one.
    decoder_.reset();
    return kErrUnsupportedFormat;
  }
  // A coded height of 1080 given to Open against 1088 in the stream makes a new decoder. So does a
  // sequence of the same geometry that needs more surfaces than there are; one that needs fewer
  // keeps the decoder.
  const bool fits = decoder_ && Geometry(format) == Geometry(format_) && CountDecodeSurfaces(format) <= surfaces_;
  return fits || CreateDecoder(format) ? S_OK : E_FAIL;
}

HRESULT CuvidSession::OnDecode(CUVIDPICPARAMS& picture) {
  if (!decoder_ || picture.CurrPicIdx >= surfaces_) return E_FAIL;
  return driver_->decodePicture(decoder_.get(), &picture) == CUDA_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CuvidSession::OnDisplay(CUVIDPARSERDISPINFO& shown) {
  if (discarding_) return S_OK;
  if (!decoder_ || shown.picture_index >= surfaces_) return E_FAIL;

  CUVIDPROCPARAMS processing = {.progressive_frame = shown.progressive_frame,
                                .top_field_first = shown.top_field_first,
                                .output_stream = stream_.get()};
  unsigned long long address = 0;
  unsigned pitch = 0;
  if (driver_->mapFrame(decoder_.get(), shown.picture_index, &address, &pitch, &processing) != CUDA_SUCCESS) {
    return E_FAIL;
  }
  // The chroma rows follow the aligned luma rows at the same pitch. With a pitch of 2048 and 1080
  // rows, luma takes 2211840 bytes and the whole picture 3317760.
  const size_t lumaBytes = size_t{pitch} * FFALIGN(ShownHeight(format_), 2);
  const HRESULT copied = Guarded([&] {
    hostCopy_.resize(lumaBytes * 3 / 2);
    const bool started = driver_->copyToHostAsync(hostCopy_.data(), address, hostCopy_.size(), stream_.get()) == 0;
    // The call above only queues the copy; the bytes are there once the stream has finished its
    // work.
    return started && driver_->streamSynchronize(stream_.get()) == CUDA_SUCCESS ? S_OK : E_FAIL;
  });
  // Unmapped even when the copy failed, because the decoder has just two output surfaces and a
  // mapped one stays taken.
  if (driver_->unmapFrame(decoder_.get(), address) != CUDA_SUCCESS || Failed(copied)) return E_FAIL;

  AVFramePtr picture =
      CopyNv12Picture(hostCopy_.data(), &hostCopy_[lumaBytes], pitch, ShownWidth(format_), ShownHeight(format_));
  picture->interlaced_frame = !shown.progressive_frame;
  picture->top_field_first = !shown.progressive_frame && shown.top_field_first;
  picture->pts = shown.timestamp;
  sink_(std::move(picture));
  return S_OK;
}

}  // namespace drevo
