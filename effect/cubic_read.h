// The pitch voices' four-point read of their delay line.
#pragma once

#include <cstdint>

#include "effect/search/pitch_search.h"

namespace kelvane {

// Catmull-Rom interpolation at index i (masked) and fraction f.
inline float cubicAt(const float* line, int32_t i, float f) {
  const float ym1 = line[(i - 1) & kDelayLineMask];
  const float y0 = line[i & kDelayLineMask];
  const float y1 = line[(i + 1) & kDelayLineMask];
  const float y2 = line[(i + 2) & kDelayLineMask];
  return y0 + 0.5f * f *
                  ((y1 - ym1) +
                   f * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym1)));
}

}  // namespace kelvane
