// The pitch voices' kernels: the four-point read of the delay line, the
// read positions of a steady run, and the reads of a chunk with their
// cross-fades. Templates over a vector wrapper (simd/lanes.h), instantiated
// by the frame loop's kernel sets (effect/frame_kernels.h); data and
// templates only, as the NEON unit includes this header too.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/simd/lanes.h"
#include "effect/voices/blends.h"

namespace kelvane {

// The reads of a pitch voice's frames: base index (masked on use) and
// fraction of the outgoing read and, where fading is all ones, of the incoming
// read with the cross-fade's phase before the frame's step, whose smoothstep
// weights it.
struct PitchReadFrames {
  const int32_t* outIndex;
  const float* outFraction;
  const int32_t* inIndex;
  const float* inFraction;
  const float* phase;
  const uint32_t* fading;  // all ones or zero
  int32_t count;
  // A hint: the reads may sit two samples apart from frame to frame (the
  // octave-up voice), which wider lanes may check for and read faster.
  bool twoApart;
};

struct PitchKernels {
  // Positions in 16.16 fixed point: first, then each frame adds perFrame;
  // index = position >> 16, fraction = its low 16 bits / 65536.
  void (*fixedPositions)(uint32_t first, uint32_t perFrame, int32_t count, int32_t* index, float* fraction);
  // Four-point reads of the delay line, cross-fades blended.
  void (*reads)(const float* line, const PitchReadFrames& frames, float* out);
};

namespace {

// Catmull-Rom interpolation of the delay line at index (masked) and fraction:
// y0 + 0.5 f ((y1 - ym1) + f ((2 ym1 - 5 y0 + 4 y1 - y2) + f (3 (y0 - y1) + y2 - ym1))).
template <class L, bool kTwoApart = false>
[[gnu::always_inline]] inline typename L::F cubicRead(const float* line, typename L::I index, typename L::F f) {
  using F = typename L::F;
  const typename L::Taps y = L::template cubicTaps<kTwoApart>(line, kDelayLineMask, index);
  const F c2 = L::splat(2.0f) * y.ym1 - L::splat(5.0f) * y.y0 + L::splat(4.0f) * y.y1 - y.y2;
  const F c3 = L::splat(3.0f) * (y.y0 - y.y1) + y.y2 - y.ym1;
  return y.y0 + L::splat(0.5f) * f * ((y.y1 - y.ym1) + f * (c2 + f * c3));
}

template <class L>
void fixedPositions(uint32_t first, uint32_t perFrame, int32_t count, int32_t* index, float* fraction) {
  simd::splitByWidth<L>(count, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    typename V::U p = V::ramp(first + static_cast<uint32_t>(from) * perFrame, perFrame);  // integers: exact
    const typename V::U step = V::splatBits(static_cast<uint32_t>(V::kWidth) * perFrame);
    for (int32_t k = from; k < to; k += V::kWidth) {
      V::store(index + k, V::shiftRight16(p));
      V::store(fraction + k, V::fraction16(p));
      p = p + step;
    }
  });
}

template <class L, bool kTwoApart>
void pitchReadsOf(const float* line, const PitchReadFrames& r, float* out) {
  // In locals: the stores to out could alias the record's fields otherwise.
  const int32_t* const outIndex = r.outIndex;
  const float* const outFraction = r.outFraction;
  const int32_t* const inIndex = r.inIndex;
  const float* const inFraction = r.inFraction;
  const float* const phase = r.phase;
  const uint32_t* const fadingAt = r.fading;
  simd::splitByWidth<L>(r.count, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    for (int32_t n = from; n < to; n += V::kWidth) {
      const typename V::F outgoing = cubicRead<V, kTwoApart>(line, V::load(outIndex + n), V::load(outFraction + n));
      const typename V::U fading = V::load(fadingAt + n);
      if (!V::any(fading)) {
        V::store(out + n, outgoing);
        continue;
      }
      const typename V::F incoming = cubicRead<V, kTwoApart>(line, V::load(inIndex + n), V::load(inFraction + n));
      const typename V::F weight = smoothstep<V>(V::load(phase + n));
      V::store(out + n, V::select(fading, crossFade<V>(outgoing, incoming, weight), outgoing));
    }
  });
}

template <class L>
void pitchReads(const float* line, const PitchReadFrames& r, float* out) {
  if (r.twoApart) {
    pitchReadsOf<L, true>(line, r, out);
  } else {
    pitchReadsOf<L, false>(line, r, out);
  }
}

template <class L>
constexpr PitchKernels pitchKernels() {
  return {fixedPositions<L>, pitchReads<L>};
}

}  // namespace
}  // namespace kelvane
