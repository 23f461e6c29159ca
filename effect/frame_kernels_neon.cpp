// The NEON kernel set: every kernel template over the NEON wrapper, four
// frames per register, what is left of a chunk at width 1; and the clipper,
// tanh's operations four lanes at a time. This file alone is built for NEON
// (effect/CMakeLists.txt); everything it includes is templates over wrappers
// of its own, records and constants, so no NEON code can stand in for
// baseline code.
#include <arm_neon.h>

#include "effect/frame_kernels.h"
#include "effect/mix/output_stage.h"
#include "effect/simd/lanes_neon.h"
#include "framework/math/tanh_constants.h"

namespace kelvane {
namespace {

constexpr uint32_t kClipSaturationBits = __builtin_bit_cast(uint32_t, kClipSaturation);
constexpr uint32_t kOneBits = 0x3f800000u;  // 1.0f

float32x4_t splat(float x) { return vdupq_n_f32(x); }
float32x4_t floatsOf(uint32x4_t bits) { return vreinterpretq_f32_u32(bits); }
uint32x4_t bitsOf(float32x4_t x) { return vreinterpretq_u32_f32(x); }
// -x by its sign bit (GCC makes vnegq_f32 and the float compares but
// greater scalar code on ARMv7): the magnitudes here compare as their bits.
float32x4_t negated(float32x4_t x) { return floatsOf(veorq_u32(bitsOf(x), vdupq_n_u32(kSignBit))); }

// a / b lane by lane, each division rounded as the scalar one is. ARMv7
// NEON has no division: the float unit divides the lanes where q0 to q2
// overlay its single registers (GCC moves each lane through a core register
// otherwise).
float32x4_t divide(float32x4_t a, float32x4_t b) {
#if defined(__aarch64__)
  return vdivq_f32(a, b);
#else
  register float32x4_t x asm("q0") = a;
  register float32x4_t y asm("q1") = b;
  register float32x4_t q asm("q2");
  asm("vdiv.f32 s8, s0, s4\n\t"
      "vdiv.f32 s9, s1, s5\n\t"
      "vdiv.f32 s10, s2, s6\n\t"
      "vdiv.f32 s11, s3, s7"
      : "=w"(q)
      : "w"(x), "w"(y));
  return q;
#endif
}

// y 2^k by the exponent field, as float_math.cpp scales.
float32x4_t scaled(float32x4_t y, int32x4_t k) {
  return floatsOf(vaddq_u32(bitsOf(y), vreinterpretq_u32_s32(vshlq_n_s32(k, 23))));
}

// e^u - 1's reduction u = k ln 2 + r (ln 2 in two parts, c what the
// reduction lost) and its rational part e on r: float_math.cpp's operations
// for the k the caller chose.
struct Reduction {
  float32x4_t r, c, hxs, e;
};

// (vmla and vmls round the product before they add, on ARMv7 as an
// instruction, on AArch64 as the multiply and add they compile to.)
Reduction reduced(float32x4_t u, int32x4_t k) {
  using namespace mpc::math::tanh_constants;
  const float32x4_t t = vcvtq_f32_s32(k);
  const float32x4_t hi = vmlsq_f32(u, t, splat(kLn2Hi));
  const float32x4_t lo = vmulq_f32(t, splat(kLn2Lo));
  const float32x4_t r = vsubq_f32(hi, lo);
  const float32x4_t c = vsubq_f32(vsubq_f32(hi, r), lo);
  const float32x4_t hfx = vmulq_f32(splat(0.5f), r);
  const float32x4_t hxs = vmulq_f32(r, hfx);
  float32x4_t p = vmlaq_f32(splat(kQ4), hxs, splat(kQ5));
  p = vmlaq_f32(splat(kQ3), hxs, p);
  p = vmlaq_f32(splat(kQ2), hxs, p);
  p = vmlaq_f32(splat(kQ1), hxs, p);
  const float32x4_t r1 = vmlaq_f32(splat(1.0f), hxs, p);
  const float32x4_t t3 = vmlsq_f32(splat(3.0f), r1, hfx);
  const float32x4_t e = vmulq_f32(hxs, divide(vsubq_f32(r1, t3), vmlsq_f32(splat(6.0f), r, t3)));
  return {r, c, hxs, e};
}

// e corrected for c, as every k but 0 continues.
float32x4_t corrected(const Reduction& d) {
  return vsubq_f32(vsubq_f32(vmulq_f32(d.r, vsubq_f32(d.e, d.c)), d.c), d.hxs);
}

// 2^-k, and 1 - 2^-k, exact for k < 23.
float32x4_t ulpOf(int32x4_t k) {
  return floatsOf(vreinterpretq_u32_s32(vshlq_n_s32(vsubq_s32(vdupq_n_s32(0x7f), k), 23)));
}
float32x4_t oneLessUlp(int32x4_t k) { return vsubq_f32(splat(1.0f), ulpOf(k)); }

// tanh(x) for 2^-55 <= x, x not NaN: float_math.cpp's operations, each path
// computed in every lane and the lane's own taken. (2x - 0 and -2x have the
// reduction of e^u - 1 with k = 0 and k = -1 as special cases of the general
// one: with t = 0 or -1 its products and sums give the same bits, so one
// reduction serves every lane.) Lanes that saturate compute on x = 1.
float32x4_t tanhPositive(float32x4_t x) {
  using namespace mpc::math::tanh_constants;
  const uint32x4_t saturated = vcgeq_u32(bitsOf(x), vdupq_n_u32(kSaturatedBits));
  x = vbslq_f32(saturated, splat(1.0f), x);
  const uint32x4_t big = vcgeq_u32(bitsOf(x), vdupq_n_u32(kOneBits));
  const float32x4_t twice = vmulq_f32(splat(2.0f), x);
  const float32x4_t u = vbslq_f32(big, twice, negated(twice));  // -2x as the product -2 x is
  const uint32x4_t magnitude = bitsOf(twice);
  const float32x4_t half = vbslq_f32(big, splat(0.5f), splat(-0.5f));
  int32x4_t k = vcvtq_s32_f32(vmlaq_f32(half, splat(kInvLn2), u));
  k = vbslq_s32(vandq_u32(vmvnq_u32(big), vcltq_u32(magnitude, vdupq_n_u32(kOneAndHalfLn2Bits))), vdupq_n_s32(-1),
                k);
  k = vbslq_s32(vcleq_u32(magnitude, vdupq_n_u32(kHalfLn2Bits)), vdupq_n_s32(0), k);
  const Reduction d = reduced(u, k);
  const float32x4_t atZero = vsubq_f32(d.r, vsubq_f32(vmulq_f32(d.r, d.e), d.hxs));
  const float32x4_t e2 = corrected(d);
  const float32x4_t atMinusOne = vsubq_f32(vmulq_f32(splat(0.5f), vsubq_f32(d.r, e2)), splat(0.5f));
  const float32x4_t eLessR = vsubq_f32(e2, d.r);
  const float32x4_t wide = vsubq_f32(scaled(vsubq_f32(splat(1.0f), eLessR), k), splat(1.0f));
  const float32x4_t low = scaled(vsubq_f32(oneLessUlp(k), eLessR), k);
  const float32x4_t mid = scaled(vaddq_f32(vsubq_f32(d.r, vaddq_f32(e2, ulpOf(k))), splat(1.0f)), k);
  float32x4_t em1 = vbslq_f32(vcltq_s32(k, vdupq_n_s32(23)), low, mid);
  em1 = vbslq_f32(vorrq_u32(vcleq_s32(k, vdupq_n_s32(-2)), vcgtq_s32(k, vdupq_n_s32(56))), wide, em1);
  em1 = vbslq_f32(vceqq_s32(k, vdupq_n_s32(-1)), atMinusOne, em1);
  em1 = vbslq_f32(vceqq_s32(k, vdupq_n_s32(0)), atZero, em1);
  // tanh: 1 - 2 / (t + 2) from e^2x - 1, -t / (t + 2) from e^-2x - 1.
  const float32x4_t q = divide(vbslq_f32(big, splat(2.0f), negated(em1)), vaddq_f32(em1, splat(2.0f)));
  const float32x4_t z = vbslq_f32(big, vsubq_f32(splat(1.0f), q), q);
  return vbslq_f32(saturated, splat(1.0f), z);
}

// tanh(x) where every lane has 1 <= x <= 8.5, the knee's (e^2x - 1 reduces
// with k from 3 to 24): those lanes' operations of tanhPositive alone, given
// 2x and its k.
float32x4_t tanhAboveOne(float32x4_t twice, int32x4_t k) {
  const Reduction d = reduced(twice, k);
  const float32x4_t e2 = corrected(d);
  const float32x4_t low = scaled(vsubq_f32(oneLessUlp(k), vsubq_f32(e2, d.r)), k);
  const float32x4_t mid = scaled(vaddq_f32(vsubq_f32(d.r, vaddq_f32(e2, ulpOf(k))), splat(1.0f)), k);
  const float32x4_t em1 = vbslq_f32(vcltq_s32(k, vdupq_n_s32(23)), low, mid);
  return vsubq_f32(splat(1.0f), divide(splat(2.0f), vaddq_f32(em1, splat(2.0f))));
}

// Audio thread: softClip over count values, four at a time where any of
// them is beyond the knee or NaN. Beyond the knee, |v| - knee is at least
// the knee's ulp, so tanh's argument is above 2^-55 and e^u - 1 never takes
// its shortcut for |u| < 2^-25.
void clipNeon(float* out, int32_t count) {
  const float32x4_t knee = splat(kClipKnee);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float32x4_t v = vld1q_f32(out + n);
    const float32x4_t magnitude = vabsq_f32(v);
    const uint32x4_t beyond = simd::Neon::greater({magnitude}, {knee}).v;
    const uint32x4_t nan = simd::Neon::isNan({v}).v;
    if (!simd::Neon::any({vorrq_u32(beyond, nan)})) continue;
    // Lanes at or beyond saturation give the ceiling; tanh only for the others.
    const uint32x4_t saturated = vcgeq_u32(bitsOf(magnitude), vdupq_n_u32(kClipSaturationBits));
    const uint32x4_t inKnee = vbicq_u32(beyond, saturated);
    float32x4_t y = splat(kClipCeiling);
    if (simd::Neon::any({inKnee})) {
      // The lanes outside the knee compute on 1, that is on x = 1.0000002.
      const float32x4_t x = vmulq_f32(vsubq_f32(vbslq_f32(inKnee, magnitude, splat(1.0f)), knee), splat(kClipDrive));
      // From |v| = 1 on (x >= 1) tanh takes e^2x - 1 on its two paths for k
      // from 3 to 24: a chunk whose lanes all lie there computes those alone.
      float32x4_t tanh;
      if (simd::Neon::any({vcltq_u32(bitsOf(x), vdupq_n_u32(kOneBits))})) {
        tanh = tanhPositive(x);
      } else {
        const float32x4_t twice = vmulq_f32(splat(2.0f), x);
        const float32x4_t kInvLn2 = splat(mpc::math::tanh_constants::kInvLn2);
        tanh = tanhAboveOne(twice, vcvtq_s32_f32(vmlaq_f32(splat(0.5f), kInvLn2, twice)));
      }
      y = vbslq_f32(saturated, y, vmlaq_f32(knee, splat(kClipHeadroom), tanh));
    }
    const float32x4_t signedY = floatsOf(vorrq_u32(bitsOf(y), vandq_u32(bitsOf(v), vdupq_n_u32(kSignBit))));
    vst1q_f32(out + n, vbslq_f32(nan, splat(0.0f), vbslq_f32(beyond, signedY, v)));
  }
  if (n < count) clipOutput(out + n, count - n);
}

constexpr ChainKernels withClip(ChainKernels kernels) {
  kernels.clip = clipNeon;
  return kernels;
}

constexpr FrameKernels kNeon{"neon", historyKernels<simd::Neon>(), loopKernels<simd::Neon>(),
                             pitchKernels<simd::Neon>(), withClip(chainKernels<simd::Neon>())};

}  // namespace

const FrameKernels& neonKernelTable() { return kNeon; }

}  // namespace kelvane
