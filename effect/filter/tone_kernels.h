// The tone filter over the lanes of a vector wrapper (simd/lanes.h): the
// recursion runs frame by frame, both channels side by side, and wider lanes
// take the feed-forward products of several frames at once. Data and
// templates only, as the NEON unit includes this header too.
#pragma once

#include "effect/filter/tone_filter.h"
#include "effect/simd/lanes.h"

namespace kelvane {
namespace {

// One frame of both channels, from its feed-forward products b0 x, b1 x, b2 x:
// y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y.
template <class Pair>
[[gnu::always_inline]] inline Pair toneStep(Pair b0x, Pair b1x, Pair b2x, Pair a1, Pair a2, Pair& z1, Pair& z2) {
  const Pair y = b0x + z1;
  z1 = b1x - a1 * y + z2;
  z2 = b2x - a2 * y;
  return y;
}

// The filter in registers for a run of frames: its coefficients and state
// from the object, the state written back by storeTo.
template <class L>
struct ToneRun {
  explicit ToneRun(const ToneFilter& f)
      : b0(L::splat(f.b0)),
        b1(L::splat(f.b1)),
        b2(L::splat(f.b2)),
        a1(L::splatPair(f.a1)),
        a2(L::splatPair(f.a2)),
        z1(L::loadPair(f.z1)),
        z2(L::loadPair(f.z2)) {}
  void storeTo(ToneFilter& f) const {
    L::storePair(f.z1, z1);
    L::storePair(f.z2, z2);
  }

  // L::kWidth frames, left and right, in order.
  [[gnu::always_inline]] void frames(typename L::F xL, typename L::F xR, typename L::F& yL, typename L::F& yR) {
    typename L::Pair b0x[L::kWidth], b1x[L::kWidth], b2x[L::kWidth], y[L::kWidth];
    L::pairs(b0 * xL, b0 * xR, b0x);
    L::pairs(b1 * xL, b1 * xR, b1x);
    L::pairs(b2 * xL, b2 * xR, b2x);
    for (int32_t k = 0; k < L::kWidth; ++k) y[k] = toneStep(b0x[k], b1x[k], b2x[k], a1, a2, z1, z2);
    L::unpairs(y, yL, yR);
  }

  typename L::F b0, b1, b2;
  typename L::Pair a1, a2, z1, z2;
};

// Audio thread: whether the filter's state is +0 in both channels and the
// input x (both channels) keeps it there with an output of +0; then a run of
// such frames can skip the filter.
inline bool restsAt(const ToneFilter& filter, simd::Scalar::Pair x) {
  using Lanes = simd::Scalar;
  auto positiveZero = [](Lanes::Pair p) { return Lanes::bits({p.l}).v == 0u && Lanes::bits({p.r}).v == 0u; };
  ToneRun<Lanes> probe(filter);
  if (!positiveZero(probe.z1) || !positiveZero(probe.z2)) return false;
  Lanes::F yL, yR;
  probe.frames({x.l}, {x.r}, yL, yR);
  return positiveZero({yL.v, yR.v}) && positiveZero(probe.z1) && positiveZero(probe.z2);
}

}  // namespace
}  // namespace kelvane
