// The blends of the voices, over the lanes of a vector wrapper L
// (simd/lanes.h): the loop heads' seam and the pitch voices' cross-fades.
#pragma once

#include "effect/simd/lanes.h"

namespace kelvane {
namespace {

// 3 t^2 - 2 t^3 as t t (3 - 2 t): from 0 at t = 0 to 1 at t = 1, flat at both ends.
template <class L>
[[gnu::always_inline]] inline typename L::F smoothstep(typename L::F t) {
  return t * t * (L::splat(3.0f) - L::splat(2.0f) * t);
}

// A head's sample s in its seam: weight w of the sample `earlier`, from the
// stretch before the head's start, so that the jump back there continues the sound.
template <class L>
[[gnu::always_inline]] inline typename L::F seamBlend(typename L::F s, typename L::F earlier, typename L::F w) {
  return s * (L::splat(1.0f) - w) + earlier * w;
}

// A pitch voice's cross-fade: weight e of the incoming read.
template <class L>
[[gnu::always_inline]] inline typename L::F crossFade(typename L::F outgoing, typename L::F incoming, typename L::F e) {
  return incoming * e + outgoing * (L::splat(1.0f) - e);
}

}  // namespace
}  // namespace kelvane
