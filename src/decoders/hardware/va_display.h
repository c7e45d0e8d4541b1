// Owners for VA-API's objects, shared by everything that reaches an Intel or AMD adapter.
#pragma once

#include <va/va.h>

#include <memory>
#include <optional>
#include <vector>

#include "drevo/guid.h"
#include "platform/os/file.h"
#include "primitives/types.h"

namespace drevo {

/// An initialised display on a render node. Whatever is created on it keeps it alive. Any thread may use it.
class VaDisplay {
 public:
  /// Null without such an adapter, or without a driver for it.
  static std::shared_ptr<VaDisplay> Open(int adapter = 0);

  VaDisplay(Descriptor node, VADisplay display) : node_(std::move(node)), display_(display) {}
  VaDisplay(const VaDisplay&) = delete;
  ~VaDisplay() { vaTerminate(display_); }

  VADisplay Get() const { return display_; }

  /// The profile by which the driver decodes this mode into "NV12" or "P010" surfaces, if it does.
  std::optional<VAProfile> FindProfile(const GUID& mode, uint32_t fourcc) const;

 private:
  Descriptor node_;
  VADisplay display_;
};

using VaDisplayPtr = std::shared_ptr<VaDisplay>;

/// Owns the identifier of an object that `kDestroy` frees. The display must outlive it.
template <VAStatus (*kDestroy)(VADisplay, VAGenericID)>
class VaObject {
 public:
  explicit VaObject(VADisplay display) : display_(display) {}
  VaObject(VaObject&& other) noexcept : display_(other.display_), id_(std::exchange(other.id_, VA_INVALID_ID)) {}
  ~VaObject() {
    if (id_ != VA_INVALID_ID) kDestroy(display_, id_);
  }

  VAGenericID Get() const { return id_; }
  /// For the call that creates the object.
  VAGenericID* Put() { return &id_; }

 private:
  VADisplay display_;
  VAGenericID id_ = VA_INVALID_ID;
};

/// Surfaces of one size and format.
class VaSurfaces {
 public:
  /// `chroma` is the VA_RT_FORMAT that goes with `fourcc`. Null when the driver refuses.
  static std::unique_ptr<VaSurfaces> Create(VaDisplayPtr display, uint32_t chroma, uint32_t fourcc, ImageSize size,
                                            size_t count);
  VaSurfaces(const VaSurfaces&) = delete;
  VaSurfaces(VaDisplayPtr display, uint32_t fourcc, ImageSize size, std::vector<VASurfaceID> ids);
  ~VaSurfaces();

  const VaDisplayPtr display;
  const uint32_t fourcc;
  const ImageSize size;
  std::vector<VASurfaceID> ids;  ///< Not const only because the driver's functions do not take it so.
};

/// The pixels of one surface, readable once the work on it is done.
class VaMapping {
 public:
  /// Waits for the surface. Null when it cannot be read.
  static std::unique_ptr<VaMapping> Map(const VaSurfaces& surfaces, size_t index);
  explicit VaMapping(VaDisplayPtr display) : display_(std::move(display)) {}
  VaMapping(const VaMapping&) = delete;
  ~VaMapping();

  uint8_t* Plane(int plane) const { return static_cast<uint8_t*>(data_) + image_.offsets[plane]; }
  uint32_t Pitch(int plane) const { return image_.pitches[plane]; }

 private:
  bool Derive(VASurfaceID surface, uint32_t fourcc);
  bool Copy(VASurfaceID surface, uint32_t fourcc, ImageSize size);
  void DestroyImage();

  const VaDisplayPtr display_;
  VAImage image_ = {.image_id = VA_INVALID_ID};
  void* data_ = nullptr;
};

}  // namespace drevo
