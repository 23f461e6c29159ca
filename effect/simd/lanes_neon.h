// The NEON wrapper (see lanes.h): four lanes per register, intrinsics only.
// GCC's generic vector operators are no substitute: on ARMv7 it lowers float
// vector arithmetic to scalar VFP code unless unsafe math is on, because
// ARMv7 NEON flushes subnormals; the kernels use this wrapper only in blocks
// that flush them too (frameKernelsFor). A multiply and an add stay two
// operations: where the compiler joins them into ARMv7's VMLA.F32 the bits
// are the same (it rounds the product, then the sum), and it never forms
// AArch64's fused multiply-add with -ffp-contract=off. Everything that only
// ARMv7 needs stays in here, so that an AArch64 NEON unit can use the same
// wrapper. Only translation units built for NEON include this header.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "effect/simd/lanes.h"

namespace kelvane {
namespace simd {
namespace {

struct Neon {
  static constexpr int32_t kWidth = 4;
  using One = Scalar;

  struct F {
    float32x4_t v;
    friend F operator+(F a, F b) { return {vaddq_f32(a.v, b.v)}; }
    friend F operator-(F a, F b) { return {vsubq_f32(a.v, b.v)}; }
    friend F operator*(F a, F b) { return {vmulq_f32(a.v, b.v)}; }
  };
  struct U {
    uint32x4_t v;
    friend U operator&(U a, U b) { return {vandq_u32(a.v, b.v)}; }
    friend U operator|(U a, U b) { return {vorrq_u32(a.v, b.v)}; }
    friend U operator~(U a) { return {vmvnq_u32(a.v)}; }
    friend U operator+(U a, U b) { return {vaddq_u32(a.v, b.v)}; }
  };
  struct I {
    int32x4_t v;
    friend I operator+(I a, I b) { return {vaddq_s32(a.v, b.v)}; }
  };
  // One frame's channels in the two lanes of a half register.
  struct Pair {
    float32x2_t v;
    friend Pair operator+(Pair a, Pair b) { return {vadd_f32(a.v, b.v)}; }
    friend Pair operator-(Pair a, Pair b) { return {vsub_f32(a.v, b.v)}; }
    friend Pair operator*(Pair a, Pair b) { return {vmul_f32(a.v, b.v)}; }
  };
  struct Taps {
    F ym1, y0, y1, y2;
  };

  static F load(const float* p) { return {vld1q_f32(p)}; }
  static U load(const uint32_t* p) { return {vld1q_u32(p)}; }
  static I load(const int32_t* p) { return {vld1q_s32(p)}; }
  static void store(float* p, F x) { vst1q_f32(p, x.v); }
  static void store(uint32_t* p, U x) { vst1q_u32(p, x.v); }
  static void store(int32_t* p, I x) { vst1q_s32(p, x.v); }
  static void storeBits(float* p, U x) { vst1q_f32(p, vreinterpretq_f32_u32(x.v)); }
  static F splat(float x) { return {vdupq_n_f32(x)}; }
  static U splatBits(uint32_t x) { return {vdupq_n_u32(x)}; }
  static I splatInt(int32_t x) { return {vdupq_n_s32(x)}; }
  static I ramp(int32_t first) {
    const int32x4_t lane = {0, 1, 2, 3};
    return {vaddq_s32(vdupq_n_s32(first), lane)};
  }
  static U ramp(uint32_t first, uint32_t step) {
    const uint32x4_t lane = {0, 1, 2, 3};
    return {vmlaq_n_u32(vdupq_n_u32(first), lane, step)};  // integer: exact
  }

  static U bits(F x) { return {vreinterpretq_u32_f32(x.v)}; }
  static F floats(U x) { return {vreinterpretq_f32_u32(x.v)}; }

  static U greater(F a, F b) {
#if defined(__aarch64__)
    return {vcgtq_f32(a.v, b.v)};
#else
    // GCC turns vcgtq_f32 into scalar compares on ARMv7 unless fast math is on.
    uint32x4_t r;
    asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a.v), "w"(b.v));
    return {r};
#endif
  }
  static U isNan(F x) { return {vmvnq_u32(vceqq_f32(x.v, x.v))}; }
  static F abs(F x) { return {vabsq_f32(x.v)}; }
  static F select(U m, F a, F b) { return {vbslq_f32(m.v, a.v, b.v)}; }
  static U select(U m, U a, U b) { return {vbslq_u32(m.v, a.v, b.v)}; }
  static bool any(U m) {
    const uint32x2_t h = vorr_u32(vget_low_u32(m.v), vget_high_u32(m.v));
    return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
  }
  // Magnitudes are compared as the bits shifted left by one, where the sign drops out.
  static U finite(U b) { return {vcltq_u32(vshlq_n_u32(b.v, 1), vdupq_n_u32(0x7f800000u << 1))}; }
  static U magnitudeAbove(U a, U b) { return {vcgtq_u32(vshlq_n_u32(a.v, 1), vshlq_n_u32(b.v, 1))}; }
  static F toFloat(I x) { return {vcvtq_f32_s32(x.v)}; }
  static I shiftRight16(U x) { return {vreinterpretq_s32_u32(vshrq_n_u32(x.v, 16))}; }
  static F fraction16(U x) { return {vcvtq_n_f32_u32(vandq_u32(x.v, vdupq_n_u32(0xffffu)), 16)}; }

  static Pair splatPair(float x) { return {vdup_n_f32(x)}; }
  static Pair loadPair(const float* p) { return {vld1_f32(p)}; }
  static void storePair(float* p, Pair x) { vst1_f32(p, x.v); }
  static void pairs(F l, F r, Pair* p) {
    const float32x4x2_t z = vzipq_f32(l.v, r.v);
    p[0] = {vget_low_f32(z.val[0])};
    p[1] = {vget_high_f32(z.val[0])};
    p[2] = {vget_low_f32(z.val[1])};
    p[3] = {vget_high_f32(z.val[1])};
  }
  static void unpairs(const Pair* p, F& l, F& r) {
    const float32x4x2_t u = vuzpq_f32(vcombine_f32(p[0].v, p[1].v), vcombine_f32(p[2].v, p[3].v));
    l.v = u.val[0];
    r.v = u.val[1];
  }

  // Each lane's four samples in one load where they do not wrap, then
  // transposed so that each register holds one tap of all four reads. Reads
  // two samples apart (the octave-up voice) take two deinterleaving loads.
  template <bool kTwoApart>
  [[gnu::always_inline]] static Taps cubicTaps(const float* line, int32_t mask, I index) {
    const int32x4_t i = index.v;
    const uint32x4_t first = vandq_u32(vreinterpretq_u32_s32(vsubq_s32(i, vdupq_n_s32(1))), vdupq_n_u32(mask));
    const uint32x2_t pairMax = vpmax_u32(vget_low_u32(first), vget_high_u32(first));
    const uint32_t lastFirst = vget_lane_u32(vpmax_u32(pairMax, pairMax), 0);
    const uint32_t first0 = vgetq_lane_u32(first, 0);
    const int32x4_t apart = {0, 2, 4, 6};
    if (kTwoApart && first0 <= static_cast<uint32_t>(mask - 9) &&
        !any({vmvnq_u32(vceqq_s32(i, vaddq_s32(vdupq_lane_s32(vget_low_s32(i), 0), apart)))})) {
      // Samples first0 .. first0 + 9: ym1 and y0 from the even and odd ones
      // from first0, y1 and y2 from first0 + 2.
      const float32x4x2_t low = vld2q_f32(line + first0);
      const float32x4x2_t high = vld2q_f32(line + first0 + 2);
      return {{low.val[0]}, {low.val[1]}, {high.val[0]}, {high.val[1]}};
    }
    float32x4_t taps[4];
    if (lastFirst <= static_cast<uint32_t>(mask - 3)) {
      taps[0] = vld1q_f32(line + first0);
      taps[1] = vld1q_f32(line + vgetq_lane_u32(first, 1));
      taps[2] = vld1q_f32(line + vgetq_lane_u32(first, 2));
      taps[3] = vld1q_f32(line + vgetq_lane_u32(first, 3));
    } else {
      const uint32_t at[4] = {first0, vgetq_lane_u32(first, 1), vgetq_lane_u32(first, 2), vgetq_lane_u32(first, 3)};
      for (int32_t l = 0; l < 4; ++l) {
        const uint32_t m = static_cast<uint32_t>(mask);
        const float v[4] = {line[at[l]], line[(at[l] + 1) & m], line[(at[l] + 2) & m], line[(at[l] + 3) & m]};
        taps[l] = vld1q_f32(v);
      }
    }
    const float32x4x2_t t01 = vtrnq_f32(taps[0], taps[1]);
    const float32x4x2_t t23 = vtrnq_f32(taps[2], taps[3]);
    return {{vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]))},
            {vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]))},
            {vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]))},
            {vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]))}};
  }
};

}  // namespace
}  // namespace simd
}  // namespace kelvane
