/*
 * Turns DV packets into YUY2 pictures, either within the call or as jobs that run side by side and
 * are collected oldest first. `DecodePacket` finds the layout, allocates the picture and picks the
 * path; on the job path it may answer S_FALSE without a frame, and empty packets later draw out
 * what is still held. `lastFrame_`, the jobs and `pastEnd_` carry state from packet to packet;
 * `Flush` clears them but keeps the stamp of `DecodeUntil`.
 */
#include "decoders/dv/dv_decoder.h"

#include <algorithm>

#include "core/platform_service.h"
#include "decoders/dv/picture_description.h"
#include "media/format/pixel_layout.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

// Still AV_NOPTS_VALUE when the packet has neither stamp, so callers that reckon with the time
// test for it first.
int64_t StampOf(const MPacket& packet) { return packet.Av().pts != AV_NOPTS_VALUE ? packet.Av().pts : packet.Av().dts; }

void ReleaseHolder(void* holder, uint8_t*) { static_cast<IPlatformFrame*>(holder)->Release(); }

void Shape(AVFrame& picture, const DVFrameLayout& layout, uint8_t* pixels, int32_t pitch) {
  picture.data[0] = pixels;
  picture.extended_data = picture.data;
  picture.linesize[0] = pitch;
  picture.format = AV_PIX_FMT_YUYV422;
  picture.width = layout.width;
  picture.height = layout.height;
}

}  // namespace

MDecoderDV::MDecoderDV(XMLNodePtr options, int ahead) : MDecoderBase(std::move(options)), ahead_(ahead) {}

int MDecoderDV::DefaultAhead() {
  constexpr int kMostAhead = 8;
  return std::min(ProcessorCount(), kMostAhead);
}

HRESULT MDecoderDV::OpenCodec() {
  return IsVideo() && GetParameters()->codec_id == AV_CODEC_ID_DVVIDEO ? engine_.Init() : kErrUnsupportedFormat;
}

void MDecoderDV::CloseCodec() {
  // The jobs write into pooled buffers, so they are dropped before the pool goes. Pictures already
  // delivered keep theirs, since FFmpeg frees a pool only when its last buffer has come back.
  Flush();
  pool_.reset();
}

void MDecoderDV::Flush() {
  DropJobs();
  lastFrame_.Reset();
  picturesOut_ = 0;
  pastEnd_ = false;
}

HRESULT MDecoderDV::DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  // Each empty packet yields one held picture, so the caller repeats it until the end of the
  // stream is reported.
  if (IsEmpty(*packet)) return (frame = TakeJob()) ? S_OK : kErrEndOfStream;
  if (IsRestart(*packet)) Flush();
  std::optional<DVFrameLayout> layout = DVFrameLayout::Of(packet->Payload());
  if (layout) {
    lastFrame_ = packet;
  } else if (lastFrame_) {
    layout = DVFrameLayout::Of(lastFrame_->Payload());
  }
  if (!layout) return E_FAIL;

  Picture picture{MakeAVFrame()};
  if (const HRESULT result = AllocatePicture(*layout, *picture.av, picture.holder); Failed(result)) return result;
  picture.av->pts = StampOf(*packet);
  picture.av->pkt_duration = packet->Av().duration;
  StampPicture(*picture.av);

  // Only with no jobs under way, or this picture would overtake older ones.
  if (jobs_.IsEmpty() && WantsAtOnce(*packet)) {
    engine_.DecodeFrame(*layout, lastFrame_->Payload(), picture.av->data[0], picture.av->linesize[0]);
    DescribeFromDvPacks(*picture.av, lastFrame_->Payload(), DvReading::kOwnDecoder);
    picturesOut_ = std::min(picturesOut_ + 1, 2);
    frame = Finish(std::move(picture));
    return S_OK;
  }
  NoteHeldBack(*packet);
  // Taken before the new job starts, which keeps at most `ahead_` jobs in the queue. With `ahead_`
  // at 8 and no job finished early, eight packets give no picture and the ninth gets the first
  // one.
  if (jobs_.IsFrontDone() || static_cast<int>(jobs_.Size()) >= ahead_) frame = TakeJob();
  StartJob(*layout, std::move(picture));
  // Past the picture of `DecodeUntil`, the pictures under way come out rather than more packets go in: a packet fed
  // while the oldest is still being decoded would start a picture after the run, which nobody wants.
  if (!frame) frame = TakePendingFrame();
  return frame ? S_OK : S_FALSE;
}

// The job keeps its own copy of the layout and its own reference to the packet, because
// `lastFrame_` moves on with the next packet while the job still runs.
void MDecoderDV::StartJob(const DVFrameLayout& layout, Picture picture) {
  // One thread to a picture: the pictures under way keep the processors busy, with no wait for helpers.
  jobs_.Start([this, layout, bytes = lastFrame_, job = std::make_shared<Picture>(std::move(picture))] {
    AVFrame& av = *job->av;
    engine_.DecodeFrame(layout, bytes->Payload(), av.data[0], av.linesize[0], 1, &dropping_);
    DescribeFromDvPacks(av, bytes->Payload(), DvReading::kOwnDecoder);
    return std::move(*job);
  });
}

void MDecoderDV::NoteHeldBack(const MPacket& packet) {
  // Once set, the mark holds until a flush or a new `DecodeUntil` stamp, so later packets need no
  // test.
  if (decodeUntil_ == kNoTime || StampOf(packet) == AV_NOPTS_VALUE || pastEnd_) return;
  pastEnd_ = EndsRunTo(StampOf(packet), packet.Av().duration, decodeUntil_);
}

ComPtr<MFrameFFM> MDecoderDV::TakePendingFrame() { return pastEnd_ ? TakeJob() : nullptr; }

std::optional<PictureSpan> MDecoderDV::Foresee(const MPacket& packet) const {
  // With jobs under way the next picture out would be an older one, not this packet's, so nothing
  // is foretold.
  if (!IsOpen() || !jobs_.IsEmpty() || IsEmpty(packet) || StampOf(packet) == AV_NOPTS_VALUE) return std::nullopt;
  return SpanOf(StampOf(packet), packet.Av().duration);
}

bool MDecoderDV::WantsAtOnce(const MPacket& packet) const {
  // A run is served best by a picture on each thread; the pictures before play, by all the threads on one.
  if (ahead_ < 2) return true;
  // Where no run begins and no stamp is set, the first two pictures after a flush are decoded at
  // once and the third goes to the jobs.
  return !BeginsRun(packet, decodeUntil_) && (picturesOut_ < 2 || decodeUntil_ != kNoTime);
}

ComPtr<MFrameFFM> MDecoderDV::Finish(Picture picture) {
  ComPtr<MFrameFFM> frame = MFrameFFM::Create(std::move(picture.av));
  frame->SetPictureHolder(std::move(picture.holder));
  return frame;
}

ComPtr<MFrameFFM> MDecoderDV::TakeJob() {
  std::optional<Picture> picture = jobs_.TakeFront();
  return picture ? Finish(std::move(*picture)) : nullptr;
}

void MDecoderDV::DropJobs() {
  // Raised before the drain so that running jobs stop at their next segment, and lowered after it,
  // or every later job would leave its picture unwritten.
  dropping_ = true;
  jobs_.Drain();
  dropping_ = false;
}

HRESULT MDecoderDV::AllocatePicture(const DVFrameLayout& layout, AVFrame& picture, ComPtr<IPlatformFrame>& holder) {
  IPlatformService* const service = GetPlatformFactory();
  const int32_t pitch = GetRowBytes(kFourccYUY2, layout.width);
  const auto bytes = static_cast<uint32_t>(pitch * layout.height);
  uint8_t* pixels = nullptr;
  if (!service || Failed(service->CreateFrame(bytes, holder.Put())) || Failed(holder->GetVideo(0, &pixels)) ||
      !pixels) {
    // A failure at any step above falls back to the pool, and the picture then travels without a
    // holder.
    holder.Reset();
    return AllocatePooled(layout, picture);
  }
  // The buffer holds a reference of its own, so the picture stays where the frame goes.
  holder->AddRef();
  picture.buf[0] = av_buffer_create(pixels, bytes, ReleaseHolder, holder.Get(), 0);
  if (!picture.buf[0]) {
    // FFmpeg does not call the release function when it fails to make the buffer, so the reference
    // added for it is given back by hand.
    holder->Release();
    holder.Reset();
    return E_OUTOFMEMORY;
  }
  Shape(picture, layout, pixels, pitch);
  return S_OK;
}

HRESULT MDecoderDV::AllocatePooled(const DVFrameLayout& layout, AVFrame& picture) {
  constexpr int kPitchAlignment = 128;
  // Two bytes to a pixel: a width of 720 needs 1440 bytes, which round up to a pitch of 1536.
  const int pitch = FFALIGN(2 * layout.width, kPitchAlignment);
  const size_t bytes = static_cast<size_t>(pitch) * layout.height;
  // A change of picture size starts a new pool. If that fails, `pool_` stays null and the next
  // picture tries again.
  if (!pool_ || bytes != pooledBytes_) pool_.reset(av_buffer_pool_init(pooledBytes_ = bytes, nullptr));
  picture.buf[0] = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
  if (!picture.buf[0]) return E_OUTOFMEMORY;
  Shape(picture, layout, picture.buf[0]->data, pitch);
  return S_OK;
}

}  // namespace drevo
