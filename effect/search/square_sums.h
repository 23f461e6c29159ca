// A sum of squares of floats in float64 on aarch64, in another order than
// one by one, for the sums that only a bound of their rounding reaches: the
// levelling's block sums and the searches' reference energies. Every square
// of a float is exact in float64, so only the additions round, and with
// non-negative terms each square's error grows with the additions it passes
// through (docs/loop-search-bound.md).
#pragma once

#include <cstdint>

#if defined(__aarch64__)
#include <arm_neon.h>

namespace kelvane {

constexpr int32_t kAnyOrderStep = 16;  // the count is a multiple of this

// x[0]^2 + ... + x[count - 1]^2: each lane of four float64 pairs sums every
// eighth square in order, then the lanes combine, so that no square passes
// through more than count / 8 + 3 additions.
inline double squaresAnyOrder(const float* x, int32_t count) {
  float64x2_t s[4];
  for (float64x2_t& pair : s) pair = vdupq_n_f64(0.0);
  for (int32_t k = 0; k < count; k += kAnyOrderStep) {
    const float32x4x4_t v = vld1q_f32_x4(x + k);
    for (int32_t j = 0; j < 4; ++j) {
      const float64x2_t early = vcvt_f64_f32(vget_low_f32(v.val[j]));
      const float64x2_t late = vcvt_high_f64_f32(v.val[j]);
      s[j] = vaddq_f64(s[j], vmulq_f64(early, early));
      s[j] = vaddq_f64(s[j], vmulq_f64(late, late));
    }
  }
  return vaddvq_f64(vaddq_f64(vaddq_f64(s[0], s[1]), vaddq_f64(s[2], s[3])));
}

}  // namespace kelvane
#endif
