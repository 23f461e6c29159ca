// The frame loop's input stage over the lanes of a vector wrapper
// (simd/lanes.h): the checks of the input frames and what goes into the
// freeze engine's history. Data and templates only, as the NEON unit
// includes this header too.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/simd/lanes.h"

namespace kelvane {

struct HistoryKernels {
  // mono = (l + r) * 0.5, +0 where l, r or the mono is not finite, limited to
  // +-limit, into history[0, count) (no wrap); finite[n] all ones where both
  // inputs are finite.
  void (*inputFrames)(const float* inL, const float* inR, float limit, int32_t count, float* history, uint32_t* finite);
};

namespace {

// What L::kWidth input frames put into the history (as bits), and the lanes
// whose inputs are both finite.
template <class L>
struct InputLanes {
  typename L::U history;
  typename L::U finite;
};

// limit: the bits of the (positive, finite) history limit.
template <class L>
[[gnu::always_inline]] inline InputLanes<L> inputLanes(typename L::F l, typename L::F r, typename L::U limit) {
  const typename L::U both = L::finite(L::bits(l)) & L::finite(L::bits(r));
  const typename L::U mono = L::bits((l + r) * L::splat(0.5f));
  const typename L::U bits = mono & (both & L::finite(mono));
  // Finite here, so that |mono| > limit exactly when its magnitude bits are larger.
  const typename L::U limited = (bits & L::splatBits(kSignBit)) | limit;
  return {L::select(L::magnitudeAbove(bits, limit), limited, bits), both};
}

template <class L>
void inputFrames(const float* inL, const float* inR, float limit, int32_t count, float* history, uint32_t* finite) {
  simd::splitByWidth<L>(count, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    const typename V::U limitBits = V::bits(V::splat(limit));
    for (int32_t n = from; n < to; n += V::kWidth) {
      const InputLanes<V> in = inputLanes<V>(V::load(inL + n), V::load(inR + n), limitBits);
      V::storeBits(history + n, in.history);
      V::store(finite + n, in.finite);
    }
  });
}

template <class L>
constexpr HistoryKernels historyKernels() {
  return {inputFrames<L>};
}

}  // namespace
}  // namespace kelvane
