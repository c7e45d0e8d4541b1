/*
 * Shows a locked surface through an AVFrame without copying a pixel. The frame's buffer carries a
 * heap copy of the surface pointer, and the buffer's release callback unlocks the surface and
 * drops that copy, so the lock lasts as long as the last reference to the planes.
 */
#include "decoders/dxva/surface_frame.h"

#include <algorithm>

namespace drevo {
namespace {

constexpr std::pair<uint32_t, AVPixelFormat> kPixelFormats[] = {
    {kFourccNV12, AV_PIX_FMT_NV12},    {kSurfaceP010, AV_PIX_FMT_P010},     {kFourccYUY2, AV_PIX_FMT_YUYV422},
    {kFourccUYVY, AV_PIX_FMT_UYVY422}, {kSurfaceA8R8G8B8, AV_PIX_FMT_BGRA}, {kSurfaceX8R8G8B8, AV_PIX_FMT_BGR0},
    {kFourccYV12, AV_PIX_FMT_YUV420P}, {kFourccI420, AV_PIX_FMT_YUV420P},   {kSurfaceIYUV, AV_PIX_FMT_YUV420P},
};

void SetPlanes(AVFrame& frame, const DxvaSurface& surface, LockedSurface locked) {
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame.format));
  for (int plane = 0; plane < planes; ++plane) {
    frame.data[plane] = locked.bits;
    // With three planes, chroma rows take half the pitch: pitch 1024 and surface height 544 give
    // 512 bytes by 272 rows. NV12 and P010 interleave chroma and keep the full pitch.
    frame.linesize[plane] = plane > 0 && planes == 3 ? locked.pitch / 2 : locked.pitch;
    locked.bits += ptrdiff_t{frame.linesize[plane]} * (plane > 0 ? surface.size.height / 2 : surface.size.height);
  }
  // YV12 stores V before U, but YUV420P expects U in data[1].
  if (surface.format == kFourccYV12) std::swap(frame.data[1], frame.data[2]);
}

void ReleaseSurface(void* held, uint8_t*) {
  const std::unique_ptr<DxvaSurfacePtr> surface(static_cast<DxvaSurfacePtr*>(held));
  (*surface)->Unlock();
}

}  // namespace

HRESULT AttachSurface(AVFrame& frame, DxvaSurfacePtr surface, ImageSize size) {
  if (!surface) return E_INVALIDARG;
  const auto* format = std::ranges::find_if(kPixelFormats, [&](auto& row) { return row.first == surface->format; });
  if (format == std::end(kPixelFormats)) return kErrUnsupportedFormat;

  auto held = std::make_unique<DxvaSurfacePtr>(surface);
  LockedSurface locked;
  if (const HRESULT result = surface->Lock(locked); Failed(result)) return result;
  const int bytes = av_image_get_buffer_size(format->second, surface->size.width, surface->size.height, 1);
  frame.buf[0] = av_buffer_create(locked.bits, bytes, ReleaseSurface, held.get(), AV_BUFFER_FLAG_READONLY);
  if (!frame.buf[0]) {
    surface->Unlock();
    return E_OUTOFMEMORY;
  }
  // The buffer's callback owns the pointer from here on.
  held.release();

  frame.format = format->second;
  frame.width = size.width;
  frame.height = size.height;
  SetPlanes(frame, *surface, locked);
  return S_OK;
}

}  // namespace drevo
