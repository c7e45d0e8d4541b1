#include "decoders/ffmpeg/parallel_decoder.h"

#include "platform/com/errors.h"
#include "platform/sync/event.h"
#include "platform/sync/thread_pool.h"

namespace drevo {

/// The pool thread owns all of it until it sets `done`.
struct MDecoderFFM_SMP::SMPJob {
  void Run() {
    result = Guarded([this] { return decoder->Decode(packet, frame); });
    done.Set();
  }

  ComPtr<MDecoderBase> decoder;
  ComPtr<MPacket> packet;
  ComPtr<MFrameFFM> frame;
  HRESULT result = S_FALSE;
  CEvent done{CEvent::kManualReset};
};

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
  if (jobs_.empty() && (idle_.empty() || WantsAtOnce(*packet))) return MDecoderFFM::DecodePacket(packet, frame);
  if (IsEmpty(*packet)) return CollectLastFrames(frame);

  const bool collects = !jobs_.empty() && (idle_.empty() || jobs_.front()->done.IsSet());
  const HRESULT result = collects ? CollectJob(frame) : S_FALSE;
  if (!idle_.empty()) StartJob(packet);
  return result;
}

ComPtr<MFrameFFM> MDecoderFFM_SMP::TakePendingFrame() {
  if (jobs_.empty() || !IsPastEnd()) return MDecoderFFM::TakePendingFrame();
  ComPtr<MFrameFFM> frame;
  // A packet that failed costs its own picture; the next packet waits behind a job that takes too long.
  while (!frame && !jobs_.empty()) {
    if (CollectJob(frame) == kErrTimeout) break;
  }
  return frame;
}

void MDecoderFFM_SMP::StartJob(const ComPtr<MPacket>& packet) {
  NoteHeldBack(*packet);
  const auto job = std::make_shared<SMPJob>();
  const std::function<void()> work = [job] { job->Run(); };
  jobs_.push_back(job);
  job->packet = packet;
  job->decoder = std::move(idle_.back());
  idle_.pop_back();
  if (Failed(Guarded([&] { return QueueWork(work); }))) job->Run();
}

HRESULT MDecoderFFM_SMP::CollectJob(ComPtr<MFrameFFM>& frame) {
  constexpr auto kJobLimit = 10s;
  const std::shared_ptr<SMPJob> job = jobs_.front();
  if (!job->done.Wait(kJobLimit)) return kErrTimeout;

  jobs_.pop_front();
  idle_.push_back(std::move(job->decoder));
  frame = std::move(job->frame);
  if (frame) frame->Av().pts = WithUserValue(frame->Av().pts);
  return job->result;
}

HRESULT MDecoderFFM_SMP::CollectLastFrames(ComPtr<MFrameFFM>& frame) {
  while (!jobs_.empty()) {
    const HRESULT result = CollectJob(frame);
    if (frame || result == kErrTimeout) return result;
  }
  return kErrEndOfStream;
}

void MDecoderFFM_SMP::DrainJobs() {
  for (ComPtr<MFrameFFM> dropped; !jobs_.empty();) CollectJob(dropped);
}

}  // namespace drevo
