// What a decoder hands out: a picture or a block of samples in an FFmpeg frame, or a subtitle.
#pragma once

#include <optional>

#include "core/auto_obj_base.h"
#include "drevo/com_ptr.h"
#include "drevo/platform.h"
#include "drevo/records.h"
#include "media/ffmpeg/owners.h"

namespace drevo {

/// The planes are counted FFmpeg buffers, so a frame outlives its decoder and keeps a hardware surface mapped for as
/// long as it needs it. Takes no lock.
class MFrameFFM final : public AutoObjBase {
 public:
  /// Takes over a frame that a decoder has filled, or starts with an empty one.
  static ComPtr<MFrameFFM> Create(AVFramePtr frame = MakeAVFrame());

  explicit MFrameFFM(AVFramePtr frame) : frame_(std::move(frame)) {}
  ~MFrameFFM() override { FreeSubtitle(); }

  AVFrame& Av() { return *frame_; }
  const AVFrame& Av() const { return *frame_; }

  /// Null unless the frame holds a subtitle.
  AVSubtitle* Subtitle() { return subtitle_ ? &*subtitle_ : nullptr; }
  const AVSubtitle* Subtitle() const { return subtitle_ ? &*subtitle_ : nullptr; }
  /// Takes over the rectangles and leaves `subtitle` empty.
  void SetSubtitle(AVSubtitle& subtitle);

  /// Gives the frame a writable picture of this size, scan and aspect, keeping the present one when it fits. The pixel
  /// format defaults to that of the layout; `rowBytes` counts when it is more than the layout needs.
  /// `kErrUnsupportedFormat` for an unknown pixel format or an empty size.
  HRESULT AllocPicture(const VideoFormatDesc& video, int pixelFormat = AV_PIX_FMT_NONE);

  /// The platform frame whose picture the planes are, where the decoder wrote straight into one, so that the picture
  /// can be delivered where it lies; null otherwise, and once it has been taken. Nothing else refers to that frame.
  bool HasPictureHolder() const { return static_cast<bool>(pictureHolder_); }
  ComPtr<IPlatformFrame> TakePictureHolder() { return std::move(pictureHolder_); }
  void SetPictureHolder(ComPtr<IPlatformFrame> holder) { pictureHolder_ = std::move(holder); }

  void Reset();

 private:
  void FreeSubtitle();

  AVFramePtr frame_;
  ComPtr<IPlatformFrame> pictureHolder_;
  std::optional<AVSubtitle> subtitle_;
};

/// The colour description of a picture, as FFmpeg reads it from the stream or the container.
struct ColourFields {
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};

/// FFmpeg copies these numbers from the bitstream unchecked, so they may lie outside their enumerations, where merely
/// loading them is undefined. A value that FFmpeg cannot name becomes unspecified.
ColourFields NamedColourFields(const AVFrame& picture);
ColourFields NamedColourFields(const AVCodecParameters& stream);
void SetColourFields(AVFrame& picture, const ColourFields& colour);

}  // namespace drevo
