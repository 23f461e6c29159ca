// The effect's fixed sizes and levels that more than one block or kernel
// uses, each named once, and what must agree among them. Constants only: the
// NEON translation units include this header, and they share no inline code
// with the rest of the library.
#pragma once

#include <cstdint>

namespace kelvane {

// Frames the frame loop takes through its stages at a time, at most.
constexpr int32_t kKernelChunk = 128;
// A chunk of silence: a missing input, a voice that gives nothing.
constexpr float kSilence[kKernelChunk] = {};

// The mono history a freeze captures from; a power of two, so that indices
// wrap with a mask.
constexpr int32_t kHistoryLength = 16384;
constexpr int32_t kHistoryMask = kHistoryLength - 1;

// One captured loop, and the last stretch of each head's loop, blended into
// the material before its start.
constexpr int32_t kLoopLength = 14000;
constexpr int32_t kSeamLength = 2048;
constexpr float kInverseSeamLength = 1.0f / kSeamLength;
// A released voice whose gain falls below this is silent for good.
constexpr float kSilentGain = 0.000001f;

// The pitch voices' delay line; a power of two, so that indices wrap with a mask.
constexpr int32_t kDelayLineLength = 8192;
constexpr int32_t kDelayLineMask = kDelayLineLength - 1;

// Tone-filter outputs smaller than this in magnitude count as 0.
constexpr float kDenormalFloor = 1e-20f;

// The output stage passes values up to the knee in magnitude unchanged; the
// kernels find them by comparing bit patterns.
constexpr float kClipKnee = 0.9f;
constexpr uint32_t kClipKneeBits = __builtin_bit_cast(uint32_t, kClipKnee);

// Float32 bit patterns: for values that are not NaN, the magnitude bits order
// as the magnitudes do.
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr uint32_t kInfinityBits = 0x7f800000u;  // magnitudes above it are NaN

static_assert((kHistoryLength & kHistoryMask) == 0, "the history wraps with a mask");
static_assert((kDelayLineLength & kDelayLineMask) == 0, "the delay line wraps with a mask");
static_assert(kSeamLength < kLoopLength && kLoopLength <= kHistoryLength, "a loop fits the history");
static_assert((kSeamLength & (kSeamLength - 1)) == 0 && kInverseSeamLength * kSeamLength == 1.0f,
              "the seam's inverse length is exact: multiplying by it divides");
static_assert(kClipKneeBits != 0 && kClipKneeBits < kInfinityBits && (kClipKneeBits & kSignBit) == 0,
              "the knee is positive and finite: its bits compare as its magnitude");
static_assert(__builtin_bit_cast(float, kInfinityBits) > 3.4e38f, "the infinity pattern");

}  // namespace kelvane
