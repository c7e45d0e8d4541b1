#include "decoders/ffmpeg/parallel_decoder.h"

#include "platform/com/errors.h"

namespace drevo {

ComPtr<MDecoderFFM_SMP> MDecoderFFM_SMP::Create(XMLNodePtr options, int subDecoders) {
  return MakeCounted<MDecoderFFM_SMP>(std::move(options), subDecoders);
}

MDecoderFFM_SMP::MDecoderFFM_SMP(XMLNodePtr options, int subDecoders)
    : MDecoderFFM(std::move(options), Threads::kSlices), wantedSubDecoders_(subDecoders) {}

HRESULT MDecoderFFM_SMP::OpenCodec() {
  if (const HRESULT result = MDecoderFFM::OpenCodec(); Failed(result)) return result;

  int streamIndex = 0;
  const ComPtr<AVFormatContextFFM> source = GetContext(&streamIndex);
  for (int i = 0; i < wantedSubDecoders_; ++i) {
    // With threads of its own a sub-decoder would hold frames back.
    ComPtr<MDecoderBase> decoder = MDecoderFFM::Create(Options(), Threads::kOne);
    if (Failed(decoder->Open(source, ~streamIndex))) break;
    idle_.push_back(std::move(decoder));
  }
  return S_OK;
}

void MDecoderFFM_SMP::CloseCodec() {
  DrainJobs();
  idle_.clear();
  MDecoderFFM::CloseCodec();
}

void MDecoderFFM_SMP::Flush() {
  DrainJobs();
  for (const ComPtr<MDecoderBase>& decoder : idle_) decoder->Flush();
  MDecoderFFM::Flush();
}

HRESULT MDecoderFFM_SMP::DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  if (IsRestart(*packet)) Flush();
  if (jobs_.IsEmpty() && (idle_.empty() || WantsAtOnce(*packet))) return MDecoderFFM::DecodePacket(packet, frame);
  if (IsEmpty(*packet)) return CollectLastFrames(frame);

  const bool collects = !jobs_.IsEmpty() && (idle_.empty() || jobs_.IsFrontDone());
  const HRESULT result = collects ? CollectJob(frame) : S_FALSE;
  if (!idle_.empty()) StartJob(packet);
  // Once the packet of the picture that `DecodeUntil` names is in, no packet after it is wanted: the frames under way
  // come out, however long the oldest takes, rather than the caller being sent for another packet.
  if (!collects && IsPastEnd()) {
    frame = TakePendingFrame();
    return frame ? S_OK : S_FALSE;
  }
  return result;
}

ComPtr<MFrameFFM> MDecoderFFM_SMP::TakePendingFrame() {
  if (jobs_.IsEmpty() || !IsPastEnd()) return MDecoderFFM::TakePendingFrame();
  ComPtr<MFrameFFM> frame;
  // A packet that failed costs its own picture; the next packet waits behind a job that takes too long.
  while (!frame && !jobs_.IsEmpty()) {
    if (CollectJob(frame) == kErrTimeout) break;
  }
  return frame;
}

void MDecoderFFM_SMP::StartJob(const ComPtr<MPacket>& packet) {
  NoteHeldBack(*packet);
  ComPtr<MDecoderBase> decoder = std::move(idle_.back());
  idle_.pop_back();
  jobs_.Start([decoder = std::move(decoder), packet] {
    Decoded decoded{decoder};
    decoded.result = Guarded([&] { return decoder->Decode(packet, decoded.frame); });
    return decoded;
  });
}

HRESULT MDecoderFFM_SMP::CollectJob(ComPtr<MFrameFFM>& frame) {
  constexpr auto kJobLimit = 10s;
  std::optional<Decoded> decoded = jobs_.TakeFront(kJobLimit);
  if (!decoded) return kErrTimeout;

  idle_.push_back(std::move(decoded->decoder));
  frame = std::move(decoded->frame);
  if (frame) frame->Av().pts = WithUserValue(frame->Av().pts);
  return decoded->result;
}

HRESULT MDecoderFFM_SMP::CollectLastFrames(ComPtr<MFrameFFM>& frame) {
  while (!jobs_.IsEmpty()) {
    const HRESULT result = CollectJob(frame);
    if (frame || result == kErrTimeout) return result;
  }
  return kErrEndOfStream;
}

void MDecoderFFM_SMP::DrainJobs() {
  for (ComPtr<MFrameFFM> dropped; !jobs_.IsEmpty();) CollectJob(dropped);
}

}  // namespace drevo
