// Float tests as integer operations on the bit pattern: they give the same
// answers as the library calls, and loops over them vectorize.
#pragma once

#include <cstdint>
#include <cstring>

#include "effect/core/constants.h"

namespace kelvane {

inline uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline float floatOf(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// |v| as bits; for non-NaN values these order as the magnitudes do.
inline uint32_t magnitudeOf(float v) { return bitsOf(v) & kMagnitudeBits; }

inline bool isFiniteBits(float v) { return magnitudeOf(v) < kInfinityBits; }

inline bool isPositiveZero(float v) { return bitsOf(v) == 0u; }

}  // namespace kelvane
