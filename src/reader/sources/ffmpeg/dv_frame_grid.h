// The frames of raw DV, each where its number puts it: what FFmpeg reads elsewhere is no frame of the file.
#pragma once
#include <cstdint>
#include <optional>

#include "media/ffmpeg/container.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace drevo {

/// Raw DV is a run of frames of one length, each where its number puts it, and FFmpeg stamps them by counting them as
/// it reads. Bytes that are not DV, such as the zeros of a stretch of disk that was lost, pass for frames of the other
/// system, which are of another length: counted, they would move every frame after them to a later slot, and the frames
/// that they run into are read from the wrong place. Such a frame and its sound are left out, and each frame takes the
/// number of its place. Inert for any other container.
class DvFrameGrid {
 public:
  /// Whether `packet`, just read from a source of `container`, is to be left out; a frame kept, and its sound, take its
  /// number.
  bool IsStray(const ContainerFacts& container, AVPacket& packet, bool isVideo);
  /// Before a read: FFmpeg reads a frame at the length of the one that it read before, seeks by that length, and takes
  /// the system that a frame names for its stream's time base and rate, which the decoders read while it reads on. A
  /// read therefore starts only where a frame begins, and passes over one that names a system of another length.
  void StepToFrame(AVFormatContext& context);
  /// After a seek that succeeded: wherever it landed, the next read starts where a frame does.
  void Landed(AVFormatContext& context, const ContainerFacts& container);
  /// Before a seek.
  void ForgetPlace();

 private:
  struct Frames {
    int64_t origin = 0;  ///< Where a frame starts, less a whole number of frames.
    int64_t bytes = 0;
  };
  std::optional<Frames> frames_;  ///< As the first frame read tells.
  std::optional<int64_t> next_;   ///< Where the next frame begins, once a frame has been read or the input moved.
  int64_t frame_ = -1;            ///< Where the last frame taken begins, whose sound follows it.
  int64_t recount_ = 0;           ///< Its number less FFmpeg's count of it, for its sound.
};

}  // namespace drevo
