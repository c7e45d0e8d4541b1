// What the header block and the packs of a compressed DV frame say about it. Any bytes may be given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/format/aspect.h"

namespace drevo {

/// A frame of 25 Mb/s at 60 Hz.
inline constexpr size_t kSmallestDVFrameBytes = 120'000;

enum class DVProfile { kUnknown, kConsumer, kPro25, kPro50, kHd720, kHd1080 };

DVProfile GetDVFrameProfile(std::span<const uint8_t> frame);
/// The length that the video source pack gives the frame; 0 without that pack.
size_t GetDVAnnouncedBytes(std::span<const uint8_t> frame);

/// Whether a frame of 25 Mb/s is consumer DV, not DVCPRO.
bool IsConsumerDVFrame(std::span<const uint8_t> frame);
bool IsDVFrame50Hz(std::span<const uint8_t> frame);

/// 0 for a progressive frame and for one of no known profile.
uint8_t GetDVScanFlags(std::span<const uint8_t> frame);
inline constexpr uint8_t kDVInterlaced = 0x1;
inline constexpr uint8_t kDVOneField = 0x2;  ///< The same field is shown twice.
inline constexpr uint8_t kDVTopFirst = 0x4;
constexpr bool IsDVInterlaced(uint8_t scanFlags) { return scanFlags & kDVInterlaced; }
constexpr bool IsDVTopFieldFirst(uint8_t scanFlags) { return IsDVInterlaced(scanFlags) && scanFlags & kDVTopFirst; }

/// The display aspect as FFmpeg's DV path reads it; 4:3 when nothing tells.
Aspect DVAspectFromPacks(std::span<const uint8_t> frame);

/// The display aspect as our own decoder reads it, by profile: consumer DV by its broadcast system and display select,
/// DVCPRO 16:9 only when it says so, and HD always 16:9. 4:3 when nothing tells.
Aspect GetDVDisplayAspect(std::span<const uint8_t> frame);

}  // namespace drevo
