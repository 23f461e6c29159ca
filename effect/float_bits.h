// Float tests as integer operations on the bit pattern: they give the same
// answers as the library calls, and loops over them vectorize.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvane {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr uint32_t kInfinityBits = 0x7f800000u;  // magnitudes above it are NaN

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
