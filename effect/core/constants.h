// The effect's fixed sizes and levels that more than one block or kernel
// uses, each named once, and what must agree among them. Constants only: the
// NEON translation units include this header, and they share no inline code
// with the rest of the library.
#pragma once

#include <cstdint>

namespace kelvane {

// The mono history a freeze captures from; a power of two, so that indices
// wrap with a mask.
constexpr int32_t kHistoryLength = 16384;
constexpr int32_t kHistoryMask = kHistoryLength - 1;

// One captured loop, and the last stretch of each head's loop, blended into
// the material before its start.
constexpr int32_t kLoopLength = 14000;
constexpr int32_t kSeamLength = 2048;

// The pitch voices' delay line; a power of two, so that indices wrap with a mask.
constexpr int32_t kDelayLineLength = 8192;
constexpr int32_t kDelayLineMask = kDelayLineLength - 1;

// Float32 bit patterns: for values that are not NaN, the magnitude bits order
// as the magnitudes do.
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr uint32_t kInfinityBits = 0x7f800000u;  // magnitudes above it are NaN

static_assert((kHistoryLength & kHistoryMask) == 0, "the history wraps with a mask");
static_assert((kDelayLineLength & kDelayLineMask) == 0, "the delay line wraps with a mask");
static_assert(kSeamLength < kLoopLength && kLoopLength <= kHistoryLength, "a loop fits the history");

}  // namespace kelvane
