// The adapter as the Media SDK shows it. It finishes late, keeps surfaces locked and answers with warnings in between.

#include <mfxvideo.h>

#include <algorithm>
#include <list>
#include <optional>

#include "gpu_double/internals.h"

using namespace drevo;
using namespace drevo::test;

// Answers the Media SDK's C calls with pictures from SoftDecoder, so a caller can run its whole
// decoding loop without a GPU. MFXInit makes a session, MFXVideoDECODE_Init gives it a decoder,
// MFXVideoDECODE_DecodeFrameAsync feeds that decoder and queues a picture as a task, and
// MFXVideoCORE_SyncOperation writes the oldest task into its surface. The session carries the
// state from call to call. A surface's Locked count rises when a picture is promised to it and
// falls once Finish has written it.
struct _mfxSyncPoint {
  mfxFrameSurface1* surface;
  AVFramePtr picture;
  // Polls with a zero wait that are still to be answered with MFX_WRN_IN_EXECUTION. It is the call
  // number modulo 5, so call 8 gives 3 and call 10 gives 0.
  int pollsLeft;
};

struct _mfxSession {
  bool IsSoftware() const { return implementation == MFX_IMPL_SOFTWARE; }

  Counted counted;
  mfxIMPL implementation;
  bool hasDisplay = false;
  std::optional<mfxFrameAllocator> allocator;
  // Present once Init has asked for video memory. Finish and Close go by it to tell video memory
  // from system memory.
  std::optional<mfxFrameAllocResponse> response;
  std::optional<SoftDecoder> decoder;
  // A list, because the addresses of its elements are handed out as sync points and must survive
  // other tasks coming and going.
  std::list<_mfxSyncPoint> tasks;
  // Held locked until another surface takes its place, so the caller has to keep more than one
  // surface in play.
  mfxFrameSurface1* reference = nullptr;
  int calls = 0;
};

namespace {

std::span<const uint8_t> PendingOf(const mfxBitstream& bitstream) {
  Require(bitstream.DataOffset + bitstream.DataLength <= bitstream.MaxLength, "the bitstream overruns its buffer");
  return {bitstream.Data + bitstream.DataOffset, bitstream.DataLength};
}

/// A start code at the end begins a unit that has not come yet, and stays.
void Consume(SoftDecoder& decoder, mfxBitstream& bitstream) {
  constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  std::span<const uint8_t> bytes = PendingOf(bitstream);
  // If 100 pending bytes end in 00 00 00 01, 96 are sent and 4 stay for the next call to complete.
  if (bytes.size() >= 4 && std::ranges::equal(bytes.last(4), kStartCode)) bytes = bytes.first(bytes.size() - 4);
  if (bytes.empty()) return;
  decoder.Send(bytes, static_cast<int64_t>(bitstream.TimeStamp));
  // Offset and length move by the same amount, so their sum, which PendingOf checks against
  // MaxLength, does not change.
  bitstream.DataOffset += bytes.size();
  bitstream.DataLength -= bytes.size();
}

void Finish(_mfxSession& session, const _mfxSyncPoint& task) {
  mfxFrameData& data = task.surface->Data;
  mfxFrameInfo& info = task.surface->Info;
  const AVFrame& picture = *task.picture;
  // In video memory the surface has only a MemId. The allocator turns it into a pointer to a
  // VASurfaceID, and the pixels go straight into that surface's memory.
  if (session.response) {
    mfxHDL handle = nullptr;
    Require(session.allocator->GetHDL(session.allocator->pthis, data.MemId, &handle) == MFX_ERR_NONE, "no handle");
    VaSurfaceMemory(*static_cast<uint32_t*>(handle)).Fill(picture);
  } else {
    WriteNv12(picture, data.Y, data.UV, data.Pitch, info.Width, info.Height);
  }
  // The crop is the size of the picture itself, while Width and Height stay those of the allocated
  // surface.
  info.CropW = picture.width;
  info.CropH = picture.height;
  info.AspectRatioW = picture.sample_aspect_ratio.num;
  info.AspectRatioH = picture.sample_aspect_ratio.den;
  info.PicStruct = !picture.interlaced_frame ? MFX_PICSTRUCT_PROGRESSIVE
                   : picture.top_field_first ? MFX_PICSTRUCT_FIELD_TFF
                                             : MFX_PICSTRUCT_FIELD_BFF;
  data.TimeStamp = picture.pts;
  // Undoes the increment of DecodeFrameAsync, and comes last because an unlocked surface may be
  // handed in as work again.
  --data.Locked;
}

}  // namespace

extern "C" {

mfxStatus MFXInit(mfxIMPL implementation, mfxVersion*, mfxSession* session) {
  // Noted before the check, so refused requests are listed too.
  TheGpu().implementationsAsked.push_back(implementation);
  if (!TheGpu().implementations.contains(implementation)) return MFX_ERR_UNSUPPORTED;
  *session =
      new _mfxSession{.implementation = implementation == MFX_IMPL_SOFTWARE ? implementation : MFX_IMPL_HARDWARE};
  return MFX_ERR_NONE;
}
mfxStatus MFXClose(mfxSession session) {
  Require(!session->decoder, "the session is closed before its decoder");
  delete session;
  return MFX_ERR_NONE;
}
mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* implementation) {
  *implementation = session->implementation;
  return MFX_ERR_NONE;
}
mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL handle) {
  session->hasDisplay = type == MFX_HANDLE_VA_DISPLAY && handle;
  return MFX_ERR_NONE;
}
mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator) {
  session->allocator = *allocator;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoDECODE_DecodeHeader(mfxSession, mfxBitstream* bitstream, mfxVideoParam* parameters) {
  const std::span<const uint8_t> header = PendingOf(*bitstream);
  if (!Require(header.size() > 4 && header[0] == 0 && header[1] == 0 && header.back() == 0, "no complete header")) {
    return MFX_ERR_MORE_DATA;
  }
  mfxFrameInfo& info = parameters->mfx.FrameInfo;
  info.FourCC = TheGpu().headerIsTenBit ? MFX_FOURCC_P010 : MFX_FOURCC_NV12;
  info.Width = TheGpu().headerWidth;
  info.Height = TheGpu().headerHeight;
  return MFX_ERR_NONE;
}
mfxStatus MFXVideoDECODE_Query(mfxSession, mfxVideoParam* asked, mfxVideoParam* granted) {
  *granted = *asked;
  // The parameters are granted unchanged but with a warning. Warnings are positive and errors
  // negative, so a caller must not take every nonzero status for a failure.
  return MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
}
mfxStatus MFXVideoDECODE_QueryIOSurf(mfxSession, mfxVideoParam* parameters, mfxFrameAllocRequest* request) {
  request->Info = parameters->mfx.FrameInfo;
  request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;
  request->NumFrameMin = 3;
  request->NumFrameSuggested = 4;
  return MFX_ERR_NONE;
}
mfxStatus MFXVideoDECODE_Init(mfxSession session, mfxVideoParam* parameters) {
  if (!Require(session->IsSoftware() || session->hasDisplay, "no display")) return MFX_ERR_NOT_INITIALIZED;
  if (parameters->IOPattern == MFX_IOPATTERN_OUT_VIDEO_MEMORY) {
    mfxFrameAllocRequest request = {};
    MFXVideoDECODE_QueryIOSurf(session, parameters, &request);
    // An allocator must have been set before this, or value() throws.
    const mfxStatus status =
        session->allocator.value().Alloc(session->allocator->pthis, &request, &session->response.emplace());
    if (status != MFX_ERR_NONE) return status;
  }
  const mfxU32 codec = parameters->mfx.CodecId;
  session->decoder.emplace(codec == MFX_CODEC_AVC    ? AV_CODEC_ID_H264
                           : codec == MFX_CODEC_HEVC ? AV_CODEC_ID_HEVC
                                                     : AV_CODEC_ID_MPEG2VIDEO);
  return MFX_ERR_NONE;
}
mfxStatus MFXVideoDECODE_Close(mfxSession session) {
  if (session->response) {
    Require(session->allocator->Free(session->allocator->pthis, &*session->response) == MFX_ERR_NONE, "no response");
  }
  session->decoder.reset();
  return MFX_ERR_NONE;
}

// The early answers leave the bitstream untouched, so the caller must offer the same bytes again.
// The order of the tests settles common multiples: call 91 is busy, and call 77 reports changed
// parameters.
mfxStatus MFXVideoDECODE_DecodeFrameAsync(mfxSession session, mfxBitstream* bitstream, mfxFrameSurface1* work,
                                          mfxFrameSurface1** out, mfxSyncPoint* done) {
  Require(!work->Data.Locked, "the work surface is locked");
  Require(!session->IsSoftware() || !work->Data.MemId, "software is given a memory identifier");
  const int call = ++session->calls;
  if (call % 13 == 0) return MFX_WRN_DEVICE_BUSY;
  if (call % 11 == 0) return MFX_WRN_VIDEO_PARAM_CHANGED;
  if (call % 7 == 0) {
    ++work->Data.Locked;
    if (mfxFrameSurface1* old = std::exchange(session->reference, work)) --old->Data.Locked;
    return MFX_ERR_MORE_SURFACE;
  }

  SoftDecoder& decoder = session->decoder.value();
  // No bitstream means the end of the stream and drains the decoder. MFX_ERR_MORE_DATA then says
  // that nothing is left.
  bitstream ? Consume(decoder, *bitstream) : decoder.End();
  if (decoder.shown.empty()) return MFX_ERR_MORE_DATA;

  // At most one picture leaves for each call; further ones wait in `shown`.
  ++work->Data.Locked;
  *out = work;
  *done = &session->tasks.emplace_back(_mfxSyncPoint{work, std::move(decoder.shown.front()), call % 5});
  decoder.shown.pop_front();
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint done, mfxU32 wait) {
  if (!Require(!session->tasks.empty() && done == &session->tasks.front(), "no such task")) return MFX_ERR_NULL_PTR;
  // With 2 polls left, two zero waits are put off and the third finishes. A nonzero wait finishes
  // at once.
  if (wait == 0 && done->pollsLeft-- > 0) return MFX_WRN_IN_EXECUTION;
  Finish(*session, *done);
  session->tasks.pop_front();
  return MFX_ERR_NONE;
}

}  // extern "C"
