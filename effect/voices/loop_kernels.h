// The loop voices' kernels over a chunk of frames: one read head, and the
// heads of both voices mixed into mid, side and the ducking envelope.
// Templates over a vector wrapper (simd/lanes.h), instantiated by the frame
// loop's kernel sets (effect/frame_kernels.h); data and templates only, as
// the NEON unit includes this header too.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/simd/lanes.h"
#include "effect/voices/blends.h"

namespace kelvane {

struct LoopKernels {
  // One head over count frames with no wrap: out[k] = gains[k] x the head's
  // sample at pos + k, seam-blended from seamStart on with the sample `back`
  // before it.
  void (*head)(const float* loop, int32_t pos, int32_t seamStart, int32_t back, const float* gains, int32_t count,
               float* out);
  // The heads of both voices (a0 and b0 of voice 0, with its gains0, ...)
  // into mid, side and the ducking envelope; from frame envSteadyFrom on both
  // voices' gains hold one value each, and so does the envelope.
  void (*mixHeads)(const float* a0, const float* b0, const float* a1, const float* b1, const float* gains0,
                   const float* gains1, int32_t count, int32_t envSteadyFrom, float* mid, float* side, float* env);
  void (*fill)(float* out, float value, int32_t count);
};

namespace {

// fmaxf: a NaN gives the other operand. Envelope gains are never -0, so
// which zero a tie of zeros gives does not matter.
template <class L>
[[gnu::always_inline]] inline typename L::F maxNum(typename L::F a, typename L::F b) {
  return L::select(L::greater(a, b) | L::isNan(b), a, b);
}

// The ducking envelope: the louder voice's gain, at most 1 (a NaN gives 1,
// as fminf does).
template <class L>
[[gnu::always_inline]] inline typename L::F duckEnvelope(typename L::F gain0, typename L::F gain1) {
  const typename L::F louder = maxNum<L>(gain0, gain1);
  const typename L::F one = L::splat(1.0f);
  return L::select(L::greater(one, louder), louder, one);
}

template <class L>
void loopHead(const float* loop, int32_t pos, int32_t seamStart, int32_t back, const float* gains, int32_t count,
              float* out) {
  const int32_t beforeSeam = seamStart - pos;
  const int32_t plain = beforeSeam < 0 ? 0 : (beforeSeam < count ? beforeSeam : count);
  // Before the seam: the samples as they are.
  simd::splitByWidth<L>(plain, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    for (int32_t k = from; k < to; k += V::kWidth) V::store(out + k, V::load(gains + k) * V::load(loop + pos + k));
  });
  // In the seam: t = (p - seamStart) / kSeamLength.
  simd::splitByWidth<L>(count - plain, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    for (int32_t k = plain + from; k < plain + to; k += V::kWidth) {
      const int32_t p = pos + k;
      const typename V::F t = V::toFloat(V::ramp(p - seamStart)) * V::splat(kInverseSeamLength);
      const typename V::F s = seamBlend<V>(V::load(loop + p), V::load(loop + p - back), smoothstep<V>(t));
      V::store(out + k, V::load(gains + k) * s);
    }
  });
}

template <class L>
void mixHeads(const float* a0, const float* b0, const float* a1, const float* b1, const float* gains0,
              const float* gains1, int32_t count, int32_t envSteadyFrom, float* mid, float* side, float* env) {
  simd::splitByWidth<L>(count, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    const typename V::F half = V::splat(0.5f);
    for (int32_t n = from; n < to; n += V::kWidth) {
      const typename V::F a = V::load(a0 + n) + V::load(a1 + n);
      const typename V::F b = V::load(b0 + n) + V::load(b1 + n);
      V::store(mid + n, (a + b) * half);
      V::store(side + n, (a - b) * half);
    }
  });
  // Frame by frame up to the first of the steady frames, then its value.
  const int32_t moving = envSteadyFrom < count ? envSteadyFrom + 1 : count;
  simd::splitByWidth<L>(moving, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    for (int32_t n = from; n < to; n += V::kWidth) {
      V::store(env + n, duckEnvelope<V>(V::load(gains0 + n), V::load(gains1 + n)));
    }
  });
  if (moving > 0) simd::fill<L>(env + moving, env[moving - 1], count - moving);
}

template <class L>
constexpr LoopKernels loopKernels() {
  return {loopHead<L>, mixHeads<L>, simd::fill<L>};
}

}  // namespace
}  // namespace kelvane
