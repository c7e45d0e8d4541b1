// Our own DV decoder, behind the interface of all decoders.
#pragma once

#include "core/ordered_jobs.h"
#include "decoders/decoder_base.h"
#include "decoders/dv/dv_engine.h"

namespace drevo {

/// Gives each packet a picture of its own, in the order of the packets. A packet that is no DV frame repeats the
/// picture before, and fails only when there is none.
///
/// Each picture is written straight into a platform frame of the layout that tracks deliver, where the platform gives
/// one (see `MFrameFFM::TakePictureHolder`): a picture then needs no copy on its way out, which for a large one costs a
/// good part of its decoding, on the one thread that the decoding waits for.
///
/// Forward play decodes several pictures at once, each on a thread of the pool, and hands them out in packet order, so
/// they come up to that many packets late. A picture asked for at a position, and the one after it, are decoded at
/// once on all the engine's threads, as are the last few pictures that `DecodeUntil` wants, unless they begin a run;
/// past the picture that it names, the pictures under way come out without more packets.
class MDecoderDV final : public MDecoderBase {
 public:
  /// `ahead` is the most pictures decoded at once in play; below 2, each is decoded at once.
  explicit MDecoderDV(XMLNodePtr options, int ahead = DefaultAhead());
  ~MDecoderDV() override { DropJobs(); }
  static ComPtr<MDecoderDV> Create(XMLNodePtr options, int ahead = DefaultAhead()) {
    return MakeCounted<MDecoderDV>(std::move(options), ahead);
  }
  /// One for each processor, up to eight.
  static int DefaultAhead();

  void Flush() override;
  ComPtr<MFrameFFM> TakePendingFrame() override;
  void DecodeUntil(Time stamp) override {
    if (std::exchange(decodeUntil_, stamp) != stamp) pastEnd_ = false;
  }
  std::optional<PictureSpan> Foresee(const MPacket& packet) const override;

 private:
  struct PoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
  };
  /// A picture and the frame that holds its pixels, if there is one.
  struct Picture {
    AVFramePtr av;
    ComPtr<IPlatformFrame> holder;
  };

  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;
  /// Gives `picture` room for the layout: in a platform frame, which goes to `holder`, or else from the pool.
  HRESULT AllocatePicture(const DVFrameLayout& layout, AVFrame& picture, ComPtr<IPlatformFrame>& holder);
  /// Without a platform frame, the rows start on cache lines.
  HRESULT AllocatePooled(const DVFrameLayout& layout, AVFrame& picture);
  /// Whether the packet's picture is wanted at once: see the class.
  bool WantsAtOnce(const MPacket& packet) const;
  /// Decodes the frame of `lastFrame_` into `picture` on the pool.
  void StartJob(const DVFrameLayout& layout, Picture picture);
  /// Notes a packet that goes to the jobs: once the picture of `DecodeUntil`, or one after it, has gone in, the
  /// pictures under way are wanted without more packets.
  void NoteHeldBack(const MPacket& packet);
  ComPtr<MFrameFFM> Finish(Picture picture);
  /// The oldest job's picture, once it is done; null without one.
  ComPtr<MFrameFFM> TakeJob();
  /// Stops the jobs under way and drops their pictures.
  void DropJobs();

  const int ahead_;
  CDVDecoderKV engine_;
  std::unique_ptr<AVBufferPool, PoolDeleter> pool_;
  size_t pooledBytes_ = 0;
  /// The last packet that held a DV frame since the flush. It is decoded again for a packet that holds none, for the
  /// picture that it gave may have been changed where it was delivered.
  ComPtr<MPacket> lastFrame_;
  int picturesOut_ = 0;  ///< Decoded at once since the last flush, up to 2.
  Time decodeUntil_ = kNoTime;
  /// The picture at `decodeUntil_`, or one after it, has gone to the jobs since the last flush.
  bool pastEnd_ = false;
  std::atomic<bool> dropping_ = false;  ///< The jobs under way are being dropped: they stop between segments.
  OrderedJobs<Picture> jobs_;           ///< Last, so that they end before the engine that they use.
};

}  // namespace drevo
