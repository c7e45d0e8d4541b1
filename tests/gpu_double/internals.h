// What the faces of the software adapter share.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

#include "gpu_double/gpu.h"
#include "media/ffmpeg/owners.h"

namespace drevo::test {

inline constexpr uint8_t kPoison = 0xEE;

/// Lists a violation unless `holds`, which it answers.
bool Require(bool holds, const char* what);

/// A member of everything that must be given back.
struct Counted {
  Counted();
  Counted(const Counted&) = delete;
  ~Counted();
};

/// Semi-planar, with padding after each row.
struct Nv12Memory {
  Nv12Memory(int width, int height, int rowsBetweenPlanes = 0);
  void Fill(const AVFrame& picture);

  int width, height, pitch, chromaOffset;
  GpuBytes bytes;
};

/// Copies as much of a planar 4:2:0 picture as fits.
void WriteNv12(const AVFrame& picture, uint8_t* luma, uint8_t* chroma, int pitch, int width, int height);

/// FFmpeg's decoder for an elementary stream. It knows no header but those in the stream.
class SoftDecoder {
 public:
  explicit SoftDecoder(AVCodecID codec);

  /// One picture, perhaps with headers before it.
  void Send(std::span<const uint8_t> bytes, int64_t pts = AV_NOPTS_VALUE);
  /// Brings out the pictures that are held back, and forgets the headers.
  void End();

  std::deque<AVFramePtr> shown;  ///< In display order.
  AVFramePtr lastDecoded;        ///< Whole macroblocks of it.

 private:
  void Open(AVCodecID codec);
  void Receive();

  AVCodecContextPtr context_;
};

/// The memory behind a VASurfaceID.
Nv12Memory& VaSurfaceMemory(uint32_t surface);

}  // namespace drevo::test
