// Runs float arithmetic under a chosen rounding mode, whatever the host has set for the thread.
#pragma once

#include <xmmintrin.h>

namespace drevo {

enum class FloatRounding : unsigned {
  kNearest = _MM_ROUND_NEAREST,
  kDown = _MM_ROUND_DOWN,
  kUp = _MM_ROUND_UP,
  kTowardZero = _MM_ROUND_TOWARD_ZERO,
};

/// On leaving, gives the thread back its rounding mode and its invalid-operation flag. The control register is slow to
/// write, so it is written only when one of the two has to change.
///
/// The compiler does not know that arithmetic depends on the register: keep the work in a function that is not inlined,
/// and list the source under -frounding-math in this folder's CMakeLists.txt.
class RoundingScope {
 public:
  /// Keeps the caller's rounding mode.
  RoundingScope() = default;

  explicit RoundingScope(FloatRounding rounding) {
    const unsigned wanted = (entry_ & ~_MM_ROUND_MASK) | static_cast<unsigned>(rounding);
    if (wanted != entry_) _mm_setcsr(wanted);
  }

  ~RoundingScope() {
    if ((_mm_getcsr() ^ entry_) & (_MM_ROUND_MASK | _MM_EXCEPT_INVALID)) _mm_setcsr(entry_);
  }

  RoundingScope(const RoundingScope&) = delete;
  RoundingScope& operator=(const RoundingScope&) = delete;

 private:
  const unsigned entry_ = _mm_getcsr();
};

}  // namespace drevo
