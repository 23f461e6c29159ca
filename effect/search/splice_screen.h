// The splice search's candidate passes, written once over the vector
// wrappers of effect/simd (lanes.h) and instantiated in the translation unit
// of each kernel set: the leader, the candidate whose float pass looks best,
// and the screen that drops every candidate whose float32 score provably
// falls short of the leader's exact one (docs/loop-search-bound.md, "the
// splice searches"). Everything here has internal linkage.
#pragma once

#include <cstdint>

#include "effect/search/float_search.h"
#include "effect/simd/lanes.h"

namespace kelvane {
namespace {

// corr + penalty estimated from the float pass; inverseRoot(d) is any
// estimate of 1 / sqrt(d). The first of the lanes' best in order.
template <class L, class InverseRoot>
int32_t spliceLeaderLanes(const float* cross, const float* energy, const float* penalty, int32_t first,
                          int32_t last, const SpliceScreen& screen, InverseRoot inverseRoot) {
  using F = typename L::F;
  constexpr int32_t W = L::kWidth;
  const int32_t count = last + 1 - first;
  const int32_t whole = count - count % W;
  float bestKey = -3.0f;
  int32_t best = first;
  if (whole > 0) {
    const F floor = L::splat(screen.floor), ref = L::splat(screen.refEnergy), lowest = L::splat(-3.0f);
    const F correlationFloor = L::splat(screen.correlationFloor);
    F key = lowest;
    float indexStart[W];
    for (int32_t l = 0; l < W; ++l) indexStart[l] = static_cast<float>(l);
    F index = L::load(indexStart), at = index;
    const F step = L::splat(static_cast<float>(W));
    for (int32_t k = 0; k < whole; k += W) {
      const int32_t q = first + k;
      const F d = correlationFloor + ref * (floor + L::load(energy + q));
      const F estimate = L::load(cross + q) * inverseRoot(d) + L::load(penalty + q);
      const auto better = L::greater(estimate, key);
      key = L::select(better, estimate, key);
      index = L::select(better, at, index);
      at = at + step;
    }
    float keys[W], indices[W];
    L::store(keys, key);
    L::store(indices, index);
    for (int32_t l = 0; l < W; ++l) {
      const int32_t q = first + static_cast<int32_t>(indices[l]);
      if (keys[l] > bestKey || (keys[l] == bestKey && q < best)) {
        bestKey = keys[l];
        best = q;
      }
    }
  }
  for (int32_t q = first + whole; q <= last; ++q) {
    const float d = screen.correlationFloor + screen.refEnergy * (screen.floor + energy[q]);
    const float estimate = cross[q] * inverseRoot(typename L::One::F{d}).v + penalty[q];
    if (estimate > bestKey) {
      bestKey = estimate;
      best = q;
    }
  }
  return best;
}

// The candidates q in [from, to) whose float32 score the screen cannot prove
// at most threshold, appended to out after n of them; returns the new n. With
// T = threshold - penalty - margin, A = cross + radius, D the energies' lower
// bound: q goes when T >= tMin and (A < 0, or A A k < T T D with T T D at
// least rMin).
template <class L>
int32_t spliceSurvivorsLanes(const float* cross, const float* energy, const float* penalty, int32_t from, int32_t to,
                             float threshold, const SpliceScreen& screen, int16_t* out, int32_t n) {
  auto drop = [&](auto lanes, int32_t q) {
    using V = decltype(lanes);
    using F = typename V::F;
    const F zero = V::splat(0.0f);
    const F t = (V::splat(threshold) - V::load(penalty + q)) - V::splat(screen.margin);
    const F a = V::load(cross + q) + V::splat(screen.radius);
    const F e = V::load(energy + q) * V::splat(screen.energyFactor) - V::splat(screen.energyError);
    const F low = V::select(V::greater(e, zero), e, zero);
    const F d = V::splat(screen.correlationFloor) + V::splat(screen.refEnergy) * (V::splat(screen.floor) + low);
    const F left = (a * a) * V::splat(screen.k);
    const F right = (t * t) * d;
    const auto reachable = ~V::greater(V::splat(screen.tMin), t);
    const auto negative = V::greater(zero, a);
    const auto short_ = V::greater(right, left) & ~V::greater(V::splat(screen.rMin), right);
    return reachable & (negative | short_);
  };
  if (to <= from) return n;
  simd::splitByWidth<L>(to - from, [&](auto lanes, int32_t begin, int32_t end) {
    using V = decltype(lanes);
    for (int32_t q = from + begin; q < from + end; q += V::kWidth) {
      const auto kept = ~drop(lanes, q);
      if (!V::any(kept)) continue;
      uint32_t bits[V::kWidth];
      V::store(bits, kept);
      for (int32_t l = 0; l < V::kWidth; ++l) {
        if (bits[l] != 0) out[n++] = static_cast<int16_t>(q + l);
      }
    }
  });
  return n;
}

}  // namespace
}  // namespace kelvane
