/*
 * Walks a fixed table of factory functions, each of which checks the codec and its own option and
 * answers null when it does not apply. `ChooseDecoder` passes each decoder made to the caller's
 * `open`: a failure moves on to the next entry, while success or a lack of memory ends the walk.
 */
#include "decoders/decoder_choice.h"

#include "decoders/dv/dv_decoder.h"
#include "decoders/dxva/dxva_decoder.h"
#include "decoders/ffmpeg/parallel_decoder.h"
#include "decoders/nvidia/nvidia_decoder.h"
#include "decoders/quicksync/quicksync_decoder.h"
#include "props/props.h"

namespace drevo {
namespace {

/// Makes a decoder, or answers null when its own is not for this codec or is switched off.
using Candidate = ComPtr<MDecoderBase> (*)(AVCodecID codec, const XMLNodePtr& options);

ComPtr<MDecoderBase> Nvidia(AVCodecID codec, const XMLNodePtr& options) {
  return MDecoderNV::Serves(codec) && Get(options, u"decoder.nvidia", false) ? MDecoderNV::Create(options) : nullptr;
}

ComPtr<MDecoderBase> QuickSync(AVCodecID codec, const XMLNodePtr& options) {
  const auto mode = static_cast<QuickSyncMode>(Get(options, u"decoder.quicksync", 0));
  // The option is a plain number, so one outside the range of modes has to count as off here,
  // before it reaches `Create` as a mode.
  const bool isOn = mode >= QuickSyncMode::kSystemMemory && mode <= QuickSyncMode::kSoftware;
  return isOn && CodecIdToMfxCodec(codec) != 0 ? MDecoderQS::Create(options, mode) : nullptr;
}

ComPtr<MDecoderBase> OwnDv(AVCodecID codec, const XMLNodePtr& options) {
  return codec == AV_CODEC_ID_DVVIDEO && Get(options, u"decoder.kvdv", false) ? MDecoderDV::Create(options) : nullptr;
}

ComPtr<MDecoderBase> OwnH264(AVCodecID codec, const XMLNodePtr& options) {
  return codec == AV_CODEC_ID_H264 && Get(options, u"decoder.gpu264", false) ? MDecoderDXVA::Create(options) : nullptr;
}

ComPtr<MDecoderBase> FrameParallelJpeg(AVCodecID codec, const XMLNodePtr& options) {
  constexpr int32_t kDefaultThreads = 6;
  if (codec != AV_CODEC_ID_MJPEG && codec != AV_CODEC_ID_MJPEGB && codec != AV_CODEC_ID_JPEG2000) return nullptr;
  const int32_t threads = Get(options, u"decoder.mjpeg_threads", kDefaultThreads);
  // With the option unset this asks for 6 threads; at 1 or below the codec falls through to
  // `PlainFFmpeg`.
  return threads >= 2 ? MDecoderFFM_SMP::Create(options, threads) : nullptr;
}

ComPtr<MDecoderBase> PlainFFmpeg(AVCodecID, const XMLNodePtr& options) { return MDecoderFFM::Create(options); }

// `PlainFFmpeg` turns down no codec, so an entry placed after it would be tried only once FFmpeg
// had failed to open the stream.
constexpr Candidate kCandidates[] = {
    Nvidia, QuickSync, OwnDv, OwnH264, FrameParallelJpeg, PlainFFmpeg,
};

}  // namespace

ChosenDecoder ChooseDecoder(AVCodecID codec, const XMLNodePtr& options,
                            const std::function<HRESULT(MDecoderBase&)>& open) {
  ChosenDecoder chosen;
  for (const Candidate create : kCandidates) {
    ComPtr<MDecoderBase> decoder = create(codec, options);
    if (!decoder) continue;
    chosen.result = open(*decoder);
    // Stored even when the open failed, so that decoder and result belong to the same attempt if
    // no candidate is left.
    chosen.decoder = std::move(decoder);
    // Memory that ran out is no fault of this decoder: another would serve the stream for as long as it stays open.
    if (Succeeded(chosen.result) || chosen.result == E_OUTOFMEMORY) break;
  }
  return chosen;
}

}  // namespace drevo
