/*
 * Opens a VA-API display on a render node, matches decoding modes to driver profiles, creates
 * surfaces and maps their pixels for reading. Surfaces and mappings share ownership of the
 * display, so it is terminated after the last of them is gone. Map waits for the surface, takes an
 * image of it directly or by copy, and then maps the image's buffer.
 */
#include "decoders/hardware/va_display.h"

#include <va/va_drm.h>

#include <algorithm>

#include "decoders/hardware/decoder_modes.h"
#include "platform/os/render_node.h"

namespace drevo {
namespace {

struct ModeProfile {
  GUID mode;
  VAProfile profile;
};

constexpr ModeProfile kModeProfiles[] = {
    {kModeMpeg2, VAProfileMPEG2Main},       {kModeH264E, VAProfileH264High},
    {kModeVc1D2010, VAProfileVC1Advanced},  {kModeHevcMain, VAProfileHEVCMain},
    {kModeHevcMain10, VAProfileHEVCMain10}, {kModeVp9Profile0, VAProfileVP9Profile0},
};

/// The query fails for a profile that the driver cannot decode.
bool Decodes(VADisplay display, VAProfile profile, uint32_t chroma) {
  VAConfigAttrib formats = {.type = VAConfigAttribRTFormat};
  // The value is a mask of surface formats, so one common bit is enough. The mark for an
  // unsupported attribute has to be ruled out before the mask is tested.
  return vaGetConfigAttributes(display, profile, VAEntrypointVLD, &formats, 1) == VA_STATUS_SUCCESS &&
         formats.value != VA_ATTRIB_NOT_SUPPORTED && (formats.value & chroma);
}

}  // namespace

VaDisplayPtr VaDisplay::Open(int adapter) {
  Descriptor node = OpenRenderNode(adapter);
  const VADisplay handle = node ? vaGetDisplayDRM(node.Get()) : nullptr;
  if (!handle) return nullptr;

  // The owner exists before the display is initialised, so a failure below still terminates the
  // handle, and then closes the node.
  auto display = std::make_shared<VaDisplay>(std::move(node), handle);
  vaSetInfoCallback(handle, nullptr, nullptr);  // Left alone, the library prints.
  vaSetErrorCallback(handle, nullptr, nullptr);
  int major = 0;
  int minor = 0;
  return vaInitialize(handle, &major, &minor) == VA_STATUS_SUCCESS ? display : nullptr;
}

std::optional<VAProfile> VaDisplay::FindProfile(const GUID& mode, uint32_t fourcc) const {
  const uint32_t chroma = fourcc == kSurfaceP010 ? VA_RT_FORMAT_YUV420_10 : VA_RT_FORMAT_YUV420;
  const auto* row = std::ranges::find(kModeProfiles, mode, &ModeProfile::mode);
  // The row is checked first, since a mode outside the table has no profile to ask about.
  if (row == std::end(kModeProfiles) || !Decodes(display_, row->profile, chroma)) return std::nullopt;
  return row->profile;
}

std::unique_ptr<VaSurfaces> VaSurfaces::Create(VaDisplayPtr display, uint32_t chroma, uint32_t fourcc, ImageSize size,
                                               size_t count) {
  // `chroma` gives just the sampling and depth; this attribute fixes the exact memory layout, such
  // as NV12.
  VASurfaceAttrib format = {
      .type = VASurfaceAttribPixelFormat,
      .flags = VA_SURFACE_ATTRIB_SETTABLE,
      .value = {.type = VAGenericValueTypeInteger, .value = {.i = static_cast<int32_t>(fourcc)}},
  };
  std::vector<VASurfaceID> ids(count);
  const VAStatus status =
      vaCreateSurfaces(display->Get(), chroma, size.width, size.height, ids.data(), ids.size(), &format, 1);
  if (status != VA_STATUS_SUCCESS) return nullptr;
  return std::make_unique<VaSurfaces>(std::move(display), fourcc, size, std::move(ids));
}

VaSurfaces::VaSurfaces(VaDisplayPtr display, uint32_t fourcc, ImageSize size, std::vector<VASurfaceID> ids)
    : display(std::move(display)), fourcc(fourcc), size(size), ids(std::move(ids)) {}

VaSurfaces::~VaSurfaces() { vaDestroySurfaces(display->Get(), ids.data(), static_cast<int>(ids.size())); }

std::unique_ptr<VaMapping> VaMapping::Map(const VaSurfaces& surfaces, size_t index) {
  const VADisplay display = surfaces.display->Get();
  const VASurfaceID surface = surfaces.ids[index];
  if (vaSyncSurface(display, surface) != VA_STATUS_SUCCESS) return nullptr;

  // From here on the mapping owns whatever it acquires, so each early return releases it.
  auto mapping = std::make_unique<VaMapping>(surfaces.display);
  // A derived image shows the surface's own memory and saves a copy. Where the driver has none, or
  // has it in another layout, the pixels are copied into an image of the wanted format.
  if (!mapping->Derive(surface, surfaces.fourcc) && !mapping->Copy(surface, surfaces.fourcc, surfaces.size)) {
    return nullptr;
  }
  if (vaMapBuffer(display, mapping->image_.buf, &mapping->data_) != VA_STATUS_SUCCESS) return nullptr;
  return mapping;
}

VaMapping::~VaMapping() {
  // The buffer belongs to the image, so it is unmapped before the image is destroyed. `data_` is
  // null if the mapping was not reached.
  if (data_) vaUnmapBuffer(display_->Get(), image_.buf);
  DestroyImage();
}

bool VaMapping::Derive(VASurfaceID surface, uint32_t fourcc) {
  VAImage image;
  if (vaDeriveImage(display_->Get(), surface, &image) != VA_STATUS_SUCCESS) return false;
  // Stored even if the format turns out wrong, so that Copy or the destructor can destroy it.
  image_ = image;
  return image.format.fourcc == fourcc;
}

bool VaMapping::Copy(VASurfaceID surface, uint32_t fourcc, ImageSize size) {
  // Frees a derived image of the wrong format, whose identifier would be lost when `image_` is
  // overwritten.
  DestroyImage();
  VAImageFormat format = {.fourcc = fourcc, .byte_order = VA_LSB_FIRST};
  VAImage image;
  if (vaCreateImage(display_->Get(), &format, size.width, size.height, &image) != VA_STATUS_SUCCESS) return false;
  image_ = image;
  return vaGetImage(display_->Get(), surface, 0, 0, size.width, size.height, image.image_id) == VA_STATUS_SUCCESS;
}

void VaMapping::DestroyImage() {
  // The exchange leaves an invalid identifier behind, so a second call, as from the destructor
  // after Copy, does nothing.
  if (image_.image_id != VA_INVALID_ID) vaDestroyImage(display_->Get(), std::exchange(image_.image_id, VA_INVALID_ID));
}

}  // namespace drevo
