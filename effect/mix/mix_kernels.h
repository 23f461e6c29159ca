// The chain after the voices, over the lanes of a vector wrapper
// (simd/lanes.h): the wet mix before the tone filter, the ducked dry path,
// the output gain and the output stage's pass. Data and templates only, as
// the NEON unit includes this header too.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/simd/lanes.h"

namespace kelvane {

// The block's gains and the duck coefficient, derived once per block.
struct MixGains {
  float levelGain;
  float widthGain;
  float shimmerGain;
  float subGain;
  float dryGain;
  float outGain;
  float duckDepth;  // negative: how far a full loop envelope ducks the dry path
  float duckCoeff;
};

namespace {

// The gains of the wet mix and the output, in lanes, for a run of frames.
template <class L>
struct MixLanes {
  explicit MixLanes(const MixGains& g)
      : level(L::splat(g.levelGain)),
        width(L::splat(g.widthGain)),
        shimmer(L::splat(g.shimmerGain)),
        sub(L::splat(g.subGain)),
        out(L::splat(g.outGain)) {}
  typename L::F level, width, shimmer, sub, out;
};

// The wet signal before the tone filter: the loop voices' mid and side, side
// scaled by the width, and the pitch voices, scaled by the level:
// x = level (sub + (shimmer + (mid +- width side))). (mid - w side is
// mid + (-w) side exactly.)
template <class L>
[[gnu::always_inline]] inline void wetMix(const MixLanes<L>& k, typename L::F mid, typename L::F side,
                                          typename L::F shim, typename L::F sub, typename L::F& xL, typename L::F& xR) {
  const typename L::F subPart = k.sub * sub;
  const typename L::F shimmerPart = k.shimmer * shim;
  const typename L::F widened = k.width * side;
  xL = k.level * (subPart + (shimmerPart + (mid + widened)));
  xR = k.level * (subPart + (shimmerPart + (mid - widened)));
}

// Tone-filter outputs below the floor in magnitude count as 0.
template <class L>
[[gnu::always_inline]] inline typename L::F withoutTiny(typename L::F y) {
  return L::select(L::greater(L::splat(kDenormalFloor), L::abs(y)), L::splat(0.0f), y);
}

// Filtered wet plus ducked dry, times the output gain: out (y + dry scale),
// scale the dry gain times the duck gain.
template <class L>
[[gnu::always_inline]] inline typename L::F outputSum(typename L::F out, typename L::F y, typename L::F dry,
                                                      typename L::F scale) {
  return out * (y + dry * scale);
}

// The output stage's pass of L::kWidth frames of one channel: v where the
// input frame is finite, else +0. Returns the lanes of finite frames beyond
// the clipper's knee (NaN included), which then need the clipper; within the
// knee the clipper leaves a value as it is, and +0 gives +0.
template <class L>
[[gnu::always_inline]] inline typename L::U passFrames(typename L::F v, typename L::U finite, float* out) {
  const typename L::U bits = L::bits(v);
  L::storeBits(out, bits & finite);
  return finite & L::magnitudeAbove(bits, L::splatBits(kClipKneeBits));
}

// The duck gain frame by frame (a recursion) towards targetAt(n), as the dry
// scale it gives: dryScale[n] = dryGain x the gain after frame n. From frame
// steady on the target holds one value, and once the gain stops moving there
// the rest is one value.
template <class L, class Target>
[[gnu::always_inline]] inline void duckScales(Target&& targetAt, int32_t steady, const MixGains& g, int32_t count,
                                              float& duckGain, float* dryScale) {
  float duck = duckGain;
  int32_t n = 0;
  for (; n < count; ++n) {
    const float next = duck + (targetAt(n) - duck) * g.duckCoeff;
    if (n >= steady && next == duck) break;
    duck = next;
    dryScale[n] = g.dryGain * duck;
  }
  simd::fill<L>(dryScale + n, g.dryGain * duck, count - n);
  duckGain = duck;
}

}  // namespace
}  // namespace kelvane
