// The decoder for codecs whose frames stand alone but which FFmpeg decodes on one thread: the JPEG family.
#pragma once

#include <vector>

#include "core/ordered_jobs.h"
#include "decoders/ffmpeg/ffmpeg_decoder.h"

namespace drevo {

/// Decodes up to n packets at once on the thread pool, each on a sub-decoder of its own, and hands the frames out in
/// packet order, so they come up to n packets late. A bad packet's failure comes out in the place of its frame.
/// `kErrTimeout`, with the new packet dropped, when the oldest one takes more than 10 s.
///
/// After a flush, and until forward play settles, it decodes on the calling thread with slice threads where the codec
/// has them, so that a picture asked for at a position costs one picture's decoding. It makes do with the sub-decoders
/// that open; without any, it always decodes on the calling thread. Past the picture that `DecodeUntil` names, the
/// frames of the packets under way come out without more packets.
class MDecoderFFM_SMP final : public MDecoderFFM {
 public:
  static ComPtr<MDecoderFFM_SMP> Create(XMLNodePtr options, int subDecoders);
  MDecoderFFM_SMP(XMLNodePtr options, int subDecoders);
  ~MDecoderFFM_SMP() override { DrainJobs(); }

  void Flush() override;
  ComPtr<MFrameFFM> TakePendingFrame() override;
  std::optional<PictureSpan> Foresee(const MPacket& packet) const override {
    return jobs_.IsEmpty() ? MDecoderFFM::Foresee(packet) : std::nullopt;
  }
  std::optional<PictureSpan> ForeseeBesideHeld(const MPacket& packet) const override {
    return jobs_.IsEmpty() ? MDecoderFFM::ForeseeBesideHeld(packet) : std::nullopt;
  }

 private:
  /// What a job gives back: its sub-decoder, and what that made of the packet.
  struct Decoded {
    ComPtr<MDecoderBase> decoder;
    ComPtr<MFrameFFM> frame;
    HRESULT result = S_FALSE;
  };

  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;

  void StartJob(const ComPtr<MPacket>& packet);
  /// Waits for the oldest job and answers its result.
  HRESULT CollectJob(ComPtr<MFrameFFM>& frame);
  HRESULT CollectLastFrames(ComPtr<MFrameFFM>& frame);
  /// Waits for all jobs and drops their frames.
  void DrainJobs();

  const int wantedSubDecoders_;
  // Each sub-decoder is either idle or belongs to one job. Only the decoding thread touches these.
  std::vector<ComPtr<MDecoderBase>> idle_;
  OrderedJobs<Decoded> jobs_;
};

}  // namespace drevo
