// The holder of a video track: its decoder, its frame grid, and the step from a decoded picture to an output frame.
#pragma once

#include "decoders/output/picture_converter.h"
#include "drevo/platform.h"
#include "reader/tracks/decoder_wrapper.h"

namespace drevo {

enum class FrameMark { kLast = -1, kNone = 0, kDiscontinuity = 1 };

class MVideoDecoder final : public MDecoderWrapper {
 public:
  static ComPtr<MVideoDecoder> Create() { return MakeCounted<MVideoDecoder>(); }

  // Any thread may use the frame grid.

  /// Taken from the decoder's stream at the first call that finds one, and kept; 25 until then.
  double GetFrameRate() const;
  /// Takes a positive `rate` as the track's, unless it has one.
  void OfferFrameRate(double rate) const;
  /// In 100 ns; exact for the broadcast rates.
  double GetFrameDuration() const;
  /// Where the duration is no whole number, a frame counts from 1 ms before its start.
  int64_t TimeToFrameIndex(Time time) const;
  /// A quarter of the way into the frame, or with `exact` its start; 0 for the first frame.
  Time FrameIndexToTime(int64_t index, bool exact) const;

  /// Set before frames are made.
  void SetStartTimecode(const StartTimecode& start) { startTimecode_ = start; }
  /// Whether the source is a PNG image, whose colours the platform takes premultiplied by alpha; PNG video in a
  /// container is delivered as it is. Set before frames are made.
  void SetPremultipliesPng(bool premultiplies) { premultipliesPng_ = premultiplies; }

  /// A platform frame with the picture of `decoded` in a packed or RGB layout, its format, times and timecode.
  /// E_OUTOFMEMORY when there is no frame, or no scaler for the pixel format; E_UNEXPECTED without an open decoder.
  /// A picture that lies in a platform frame already goes out in that frame, which `decoded` then gives up.
  HRESULT MakeOutputFrame(MFrameFFM& decoded, FrameMark mark, ComPtr<IPlatformFrame>& output);

 private:
  FrameTimeRecord MakeTimeRecord(const AVFrame& picture, FrameMark mark) const;

  mutable std::atomic<double> frameRate_ = 0;
  StartTimecode startTimecode_;
  bool premultipliesPng_ = false;
  PictureConverter converter_;
};

}  // namespace drevo
