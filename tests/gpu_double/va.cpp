// The adapter as libva shows it.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <va/va_drm.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "gpu_double/internals.h"

namespace drevo::test {
namespace {

// Answers libva's calls from a table of objects, with SoftDecoder supplying the pixels of H.264.
// Configs, contexts, surfaces, buffers and images share one map and one run of identifiers. A
// picture is opened by vaBeginPicture, gathers copies of its buffers in vaRenderPicture and is
// decoded by vaEndPicture into `unfinished`, which vaSyncSurface moves into `memory`. Images are
// filled from `memory`, so whoever reads without waiting gets the old pixels. TheGpu() holds the
// switches that make calls fail and the record of what was asked.
constexpr VAStatus kOk = VA_STATUS_SUCCESS;
constexpr VAProfile kProfiles[] = {VAProfileMPEG2Main, VAProfileH264ConstrainedBaseline,
                                   VAProfileH264Main,  VAProfileH264High,
                                   VAProfileHEVCMain,  VAProfileHEVCMain10};

struct Surface {
  uint32_t fourcc;
  Nv12Memory memory;
  std::optional<Nv12Memory> unfinished;  ///< Takes the place of `memory` when somebody waits for it.
};

struct Context {
  VAProfile profile;
  int width;
  // Made at the first H.264 picture and kept for the context's life, because it holds the earlier
  // pictures that later ones are predicted from.
  std::unique_ptr<SoftDecoder> decoder;
  // Set from vaBeginPicture to vaEndPicture; rendering or ending without it throws.
  std::optional<VaPicture> open;
};

/// Any of libva's objects; its kind decides which members count.
struct Object {
  Counted counted;
  VAProfile profile = VAProfileNone;
  std::optional<Surface> surface;
  std::optional<Context> context;
  VABufferType type = VAImageBufferType;
  GpuBytes bytes;
  bool mapped = false;
};

// Recursive, because calls that hold it go on to Get, Make or each other, as vaDeriveImage does
// with vaCreateImage and vaGetImage.
std::recursive_mutex lock;
// Get hands out references that outlive its lock. A map keeps them valid while other objects are
// added or erased.
std::map<VAGenericID, Object> objects;

/// An unknown identifier throws, which ends the test program.
Object& Get(VAGenericID id) {
  const std::scoped_lock guard(lock);
  return objects.at(id);
}

// Identifiers begin at 1 and are not given out again after Destroy, so a stale one is found out by
// Get.
Object& Make(VAGenericID& id) {
  const std::scoped_lock guard(lock);
  static VAGenericID lastId = 0;
  return objects[id = ++lastId];
}

VAStatus Destroy(VAGenericID id) {
  const std::scoped_lock guard(lock);
  Require(!Get(id).mapped, "a mapped buffer is destroyed");
  objects.erase(id);
  return kOk;
}

// The width of the memory counts bytes: 160 samples take 160 in NV12 and 320 in P010. The three
// rows between the planes mean that chroma has to be found by the reported offset, not by pitch
// times height.
Nv12Memory MemoryFor(uint32_t fourcc, int width, int height) {
  return {fourcc == VA_FOURCC_P010 ? 2 * width : width, height, /*rowsBetweenPlanes=*/3};
}

// Rebuilds a stream that a decoder can read: the stored header, then each slice behind a start
// code, which the slice data handed to libva lack.
void DecodeH264(Context& context, const GpuBytes& header, Nv12Memory& target) {
  VAPictureParameterBufferH264 parameters;
  std::memcpy(&parameters, context.open->parameters.data(), sizeof parameters);
  for (const VAPictureH264& reference : parameters.ReferenceFrames) {
    if (reference.flags & VA_PICTURE_H264_INVALID) continue;
    // Get throws if the reference has been destroyed. Decoding over a reference would spoil the
    // prediction, so the target must be another surface.
    Require(Get(reference.picture_id).surface && reference.picture_id != context.open->surface,
            "a picture is decoded over its own reference");
  }

  if (!context.decoder) context.decoder = std::make_unique<SoftDecoder>(AV_CODEC_ID_H264);
  GpuBytes stream = header;
  for (const GpuBytes& unit : context.open->sliceData) {
    // The mask drops the two reference bits and the one bit in which slice types 1 and 5 differ.
    // So 0x41 and 0x65 both give 1, while a parameter set's 0x67 gives 3.
    Require(!unit.empty() && (unit[0] & 0x9B) == 1, "slice data do not begin with a slice's header byte");
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  context.decoder->Send(stream);
  // The target needs the picture just decoded, not the next in display order. Until there is one,
  // it keeps the pixels it was copied from.
  context.decoder->shown.clear();
  if (context.decoder->lastDecoded) target.Fill(*context.decoder->lastDecoded);
}

}  // namespace

// Refers to `memory` and not to `unfinished`, so what is written here shows without a
// vaSyncSurface.
Nv12Memory& VaSurfaceMemory(uint32_t surface) { return Get(surface).surface.value().memory; }

extern "C" {

int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(arguments, int) : 0;
  va_end(arguments);
  if (std::string_view(path).starts_with("/dev/dri/")) path = TheGpu().hasRenderNode ? "/dev/null" : "";
  // Goes to the kernel directly, since calling open here would come back to this function.
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

// The display is itself a counted object, so one that is not given to vaTerminate shows up as not
// given back.
VADisplay vaGetDisplayDRM(int) { return new Counted; }
VAStatus vaInitialize(VADisplay, int*, int*) { return kOk; }
VAStatus vaTerminate(VADisplay display) {
  delete static_cast<Counted*>(display);
  return kOk;
}
VAMessageCallback vaSetInfoCallback(VADisplay, VAMessageCallback, void*) { return nullptr; }
VAMessageCallback vaSetErrorCallback(VADisplay, VAMessageCallback, void*) { return nullptr; }
const char* vaQueryVendorString(VADisplay) { return "double"; }

int vaMaxNumProfiles(VADisplay) { return std::size(kProfiles); }
VAStatus vaQueryConfigProfiles(VADisplay, VAProfile* profiles, int* count) {
  *count = std::ranges::copy(kProfiles, profiles).out - profiles;
  return kOk;
}
VAStatus vaGetConfigAttributes(VADisplay, VAProfile profile, VAEntrypoint, VAConfigAttrib* attributes, int) {
  if (!TheGpu().decodesAnything || !std::ranges::count(kProfiles, profile)) return VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
  attributes->value = VA_RT_FORMAT_YUV420 | (profile == VAProfileHEVCMain10 ? VA_RT_FORMAT_YUV420_10 : 0);
  return kOk;
}
int vaMaxNumImageFormats(VADisplay) { return 2; }
VAStatus vaQueryImageFormats(VADisplay, VAImageFormat* formats, int* count) {
  formats[0] = {VA_FOURCC_NV12};
  formats[1] = {VA_FOURCC_P010};
  *count = 2;
  return kOk;
}
VAStatus vaQuerySurfaceAttributes(VADisplay, VAConfigID, VASurfaceAttrib* attributes, unsigned* count) {
  *count = 0;
  for (const int32_t fourcc : {VA_FOURCC_NV12, VA_FOURCC_P010}) {
    // Without an array the loop only counts, so a caller can ask for the number first and for the
    // attributes next.
    if (attributes) attributes[*count] = {.type = VASurfaceAttribPixelFormat, .value = {.value = {.i = fourcc}}};
    ++*count;
  }
  return kOk;
}

VAStatus vaCreateConfig(VADisplay, VAProfile profile, VAEntrypoint, VAConfigAttrib*, int, VAConfigID* id) {
  Make(*id).profile = profile;
  return kOk;
}
VAStatus vaCreateContext(VADisplay, VAConfigID config, int width, int, int, VASurfaceID*, int, VAContextID* id) {
  // Copies the profile, so the config may be destroyed while the context lives on.
  Make(*id).context = {Get(config).profile, width};
  return kOk;
}
VAStatus vaCreateBuffer(VADisplay, VAContextID, VABufferType type, unsigned size, unsigned count, void* data,
                        VABufferID* id) {
  Object& buffer = Make(*id);
  buffer.type = type;
  buffer.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size * count);
  return kOk;
}
VAStatus vaDestroyConfig(VADisplay, VAConfigID id) { return Destroy(id); }
VAStatus vaDestroyContext(VADisplay, VAContextID id) { return Destroy(id); }
VAStatus vaDestroyBuffer(VADisplay, VABufferID id) { return Destroy(id); }
VAStatus vaDestroyImage(VADisplay, VAImageID id) { return Destroy(id); }

VAStatus vaCreateSurfaces(VADisplay, unsigned chroma, unsigned width, unsigned height, VASurfaceID* ids, unsigned count,
                          VASurfaceAttrib*, unsigned) {
  if (width > 2048 || height > 2048) return VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED;
  const std::scoped_lock guard(lock);
  const uint32_t fourcc = chroma == VA_RT_FORMAT_YUV420_10 ? VA_FOURCC_P010 : VA_FOURCC_NV12;
  for (VASurfaceID& id : std::span(ids, count)) Make(id).surface = {fourcc, MemoryFor(fourcc, width, height)};

  // FFmpeg makes a pool one surface at a time.
  std::vector<SurfacePool>& pools = TheGpu().pools;
  const SurfacePool made = {static_cast<int>(width), static_cast<int>(height), 0};
  // A request for several surfaces begins a new entry, and single ones add to the last entry while
  // the width stays the same. Twenty requests for one surface of 160x128 thus become {160, 128,
  // 20}, and a first one of width 320 begins the next entry.
  if (count > 1 || pools.empty() || pools.back().width != made.width) pools.push_back(made);
  pools.back().count += count;
  return kOk;
}
VAStatus vaDestroySurfaces(VADisplay, VASurfaceID* ids, int count) {
  for (const VASurfaceID id : std::span(ids, count)) Destroy(id);
  return kOk;
}

VAStatus vaBeginPicture(VADisplay, VAContextID id, VASurfaceID target) {
  Context& context = Get(id).context.value();
  Require(!context.open, "a picture begins inside another");
  context.open = {target};
  return kOk;
}
VAStatus vaRenderPicture(VADisplay, VAContextID id, VABufferID* buffers, int count) {
  VaPicture& picture = Get(id).context.value().open.value();
  // The bytes are copied, so the caller may destroy its buffers before vaEndPicture. A later
  // parameter or matrix buffer replaces the earlier one, while slices add up in the order given.
  for (const VABufferID bufferId : std::span(buffers, count)) {
    const Object& buffer = Get(bufferId);
    if (buffer.type == VAPictureParameterBufferType) picture.parameters = buffer.bytes;
    if (buffer.type == VAIQMatrixBufferType) picture.matrix = buffer.bytes;
    if (buffer.type == VASliceParameterBufferType) picture.slices.push_back(buffer.bytes);
    if (buffer.type == VASliceDataBufferType) picture.sliceData.push_back(buffer.bytes);
  }
  return kOk;
}
VAStatus vaEndPicture(VADisplay, VAContextID id) {
  const std::scoped_lock guard(lock);
  Context& context = Get(id).context.value();
  Surface& surface = Get(context.open.value().surface).surface.value();
  Nv12Memory& result = surface.unfinished.emplace(surface.memory);
  Gpu& gpu = TheGpu();

  // Headers are looked up by the width rounded up to whole macroblocks, so 150 finds the entry for
  // 160.
  const auto header = gpu.h264Headers.find(FFALIGN(context.width, 16));
  if (header != gpu.h264Headers.end()) {
    Require(result.width >= context.width, "the surface is too small");
    DecodeH264(context, header->second, result);
  } else {
    // Without a header the surface is filled with the number of pictures before it, as one byte:
    // the sixth gets 5, and the count starts again at 0 after 255.
    std::ranges::fill(result.bytes, gpu.pictures.size());
  }
  // Comes after decoding, which still reads context.open. Emptying it lets the next vaBeginPicture
  // pass.
  gpu.pictures.push_back(*std::exchange(context.open, std::nullopt));
  return kOk;
}
VAStatus vaSyncSurface(VADisplay, VASurfaceID id) {
  const std::scoped_lock guard(lock);
  Surface& surface = Get(id).surface.value();
  // A second wait finds nothing unfinished and changes nothing.
  if (surface.unfinished) surface.memory = *std::exchange(surface.unfinished, std::nullopt);
  return kOk;
}

VAStatus vaCreateImage(VADisplay, VAImageFormat* format, int width, int height, VAImage* image) {
  const Nv12Memory memory = MemoryFor(format->fourcc, width, height);
  *image = {.format = *format, .num_planes = 2};
  Make(image->image_id).bytes = memory.bytes;
  // Image and buffer are one object under one identifier, so vaDestroyImage gives back both.
  image->buf = image->image_id;
  image->width = width;
  image->height = height;
  image->pitches[0] = image->pitches[1] = memory.pitch;
  image->offsets[1] = memory.chromaOffset;
  return kOk;
}
VAStatus vaGetImage(VADisplay, VASurfaceID surface, int, int, unsigned, unsigned, VAImageID image) {
  const std::scoped_lock guard(lock);
  Require(Get(image).bytes.size() == VaSurfaceMemory(surface).bytes.size(), "the image has another size");
  Get(image).bytes = VaSurfaceMemory(surface).bytes;
  return kOk;
}
VAStatus vaDeriveImage(VADisplay display, VASurfaceID id, VAImage* image) {
  if (!TheGpu().derivesImages) return VA_STATUS_ERROR_OPERATION_FAILED;
  const std::scoped_lock guard(lock);
  const Surface& surface = Get(id).surface.value();
  VAImageFormat format = {surface.fourcc};
  // Memory width is in bytes and MemoryFor doubles it again for P010, so 320 must go in as 160.
  // The derived image is a copy and does not follow later changes of the surface.
  const int width = surface.memory.width / (surface.fourcc == VA_FOURCC_P010 ? 2 : 1);
  vaCreateImage(display, &format, width, surface.memory.height, image);
  return vaGetImage(display, id, 0, 0, 0, 0, image->image_id);
}
VAStatus vaMapBuffer(VADisplay, VABufferID id, void** data) {
  if (TheGpu().readsFail) return VA_STATUS_ERROR_OPERATION_FAILED;
  Get(id).mapped = true;
  *data = Get(id).bytes.data();
  return kOk;
}
VAStatus vaUnmapBuffer(VADisplay, VABufferID id) {
  Require(std::exchange(Get(id).mapped, false), "a buffer is unmapped twice");
  // A pointer kept after unmapping reads poison instead of pixels that happen to be right. The
  // image must be filled again before it is next read.
  std::ranges::fill(Get(id).bytes, kPoison);
  return kOk;
}

}  // extern "C"

}  // namespace drevo::test
