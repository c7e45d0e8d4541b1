// The eighteen pixel formats over which the rotation kernels are written, and where their samples lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

namespace drevo::rotate {

enum class ElementType { k8u, k32f, k16u };

/// C is interleaved and P planar. AC4 has three channels and a fourth element, which a destination pixel keeps.
enum class Layout { kC1, kC3, kAC4, kP3, kC4, kP4 };

inline constexpr int kLayoutCount = 6;
inline constexpr int kLayoutCodeCount = 3 * kLayoutCount;
inline constexpr int kMaxPlanes = 4;

/// Serves as a value in the drivers and as a template argument of the kernels.
struct PixelLayoutCode {
  ElementType type = ElementType::k8u;
  Layout layout = Layout::kC1;

  static constexpr PixelLayoutCode FromIndex(int index) {
    return {ElementType{index / kLayoutCount}, Layout{index % kLayoutCount}};
  }
  constexpr int Index() const { return static_cast<int>(type) * kLayoutCount + static_cast<int>(layout); }

  // The kernels take these as constants, so they must fold away wherever they are inlined.
  [[gnu::always_inline]] constexpr bool IsPlanar() const { return layout == Layout::kP3 || layout == Layout::kP4; }
  /// Of one pixel, in all planes together.
  [[gnu::always_inline]] constexpr int Elements() const {
    return layout == Layout::kC1 ? 1 : layout == Layout::kC3 || layout == Layout::kP3 ? 3 : 4;
  }
  /// The elements that a kernel writes.
  [[gnu::always_inline]] constexpr int Channels() const { return layout == Layout::kAC4 ? 3 : Elements(); }
  /// An interleaved image is its own only plane.
  [[gnu::always_inline]] constexpr int Planes() const { return IsPlanar() ? Elements() : 1; }
  [[gnu::always_inline]] constexpr int ElementBytes() const {
    return type == ElementType::k8u ? 1 : type == ElementType::k32f ? 4 : 2;
  }
  /// From a pixel to the next in a plane.
  [[gnu::always_inline]] constexpr int PixelBytes() const {
    return IsPlanar() ? ElementBytes() : ElementBytes() * Elements();
  }
};

template <PixelLayoutCode kCode>
using ElementOf = std::tuple_element_t<static_cast<size_t>(kCode.type), std::tuple<uint8_t, float, uint16_t>>;

/// The array of `entry.operator()<code>()` for all codes, in the order of their `Index()`.
template <typename Entry>
constexpr auto TableByLayoutCode(Entry entry) {
  const auto expand = [&]<int... kIndex>(std::integer_sequence<int, kIndex...>) {
    return std::array{entry.template operator()<PixelLayoutCode::FromIndex(kIndex)>()...};
  };
  return expand(std::make_integer_sequence<int, kLayoutCodeCount>());
}

/// Pixel (0, 0) of each plane, and the step that they share. `Byte` says whether the image may be written.
template <typename Byte>
struct Image {
  std::array<Byte*, kMaxPlanes> planes = {};
  ptrdiff_t step = 0;

  [[gnu::always_inline]] Byte* At(PixelLayoutCode code, int element, ptrdiff_t x, ptrdiff_t y) const {
    Byte* origin = code.IsPlanar() ? planes[element] : planes[0] + element * code.ElementBytes();
    return origin + (y * step + x * code.PixelBytes());
  }
};

}  // namespace drevo::rotate
