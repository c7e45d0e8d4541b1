// Turns the surfaces that a decoder goes on using into cropped ones that frames may keep.
#pragma once

#include <atomic>
#include <deque>
#include <optional>

#include "decoders/dxva/device.h"
#include "decoders/h264/output_queue.h"

namespace drevo {

struct DecodedPicture {
  DxvaSurfacePtr surface;  ///< Not written again until the last copy of this pointer has gone, on any thread.
  ImageSize size;          ///< The surface may be larger.
  PictureTimes times;
  FieldOrder fieldOrder = FieldOrder::kProgressive;
};

/// The adapter's video processor with its pool of targets, which grows when frames hold all of them.
class OutputStage {
 public:
  /// Takes the first hardware processor that renders the decoder's format and, if need be, knows about fields. E_FAIL
  /// when there is none.
  HRESULT Create(DxvaDevicePtr device, const VideoDesc& decoded, ImageRect crop, bool interlaced, size_t fewestTargets);

  /// Takes the pictures in display order. S_FALSE while the processor needs more of them.
  HRESULT ProcessOutput(const OutputQueueEntry& picture, DxvaSurfacePtr surface, DecodedPicture& output);
  /// Whether it still needs the decoder's surface with this index.
  bool Holds(int surface) const;
  void Flush();

 private:
  struct Sample {
    OutputQueueEntry picture;
    DxvaSurfacePtr surface;
  };
  struct Target {
    DxvaSurfacePtr surface;
    std::atomic<bool> lent = false;
  };

  HRESULT AddTargets(size_t count);
  HRESULT LendTarget(DxvaSurfacePtr& surface);
  HRESULT Render(DecodedPicture& output);

  DxvaDevicePtr device_;
  VideoDesc video_;
  ImageRect crop_;
  std::unique_ptr<DxvaProcessor> processor_;
  std::vector<std::shared_ptr<Target>> targets_;
  size_t samplesPerCall_ = 1;
  std::deque<Sample> samples_;
  int64_t rendered_ = 0;
};

}  // namespace drevo
