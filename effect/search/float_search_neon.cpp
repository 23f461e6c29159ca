// The float passes of the searches in NEON vectors, for ARM cores that have
// NEON; this file alone is compiled for NEON (effect/CMakeLists.txt). The
// bound loops are float64, which NEON does not widen: the NEON kernel set
// takes the baseline's (float_search.cpp). NEON's multiply-add
// rounds the product before the add, as the other kernel sets do, and it
// flushes subnormal inputs and results to zero, which the searches' flush
// allowance covers.
#include <arm_neon.h>

#include "effect/search/float_search.h"
#include "effect/simd/processor.h"

namespace kelvane {
namespace {

// The inner loops are written in assembly: the compiler's own code for them
// copies every pointer on every step, and the instruction count is what the
// device pays. Accumulators are q0-q7, loads go to q8-q13.
#define KV_CLEAR_ACCUMULATORS                                                                                  \
  "vmov.i32 q0, #0\n\t"                                                                                      \
  "vmov.i32 q1, #0\n\t"                                                                                      \
  "vmov.i32 q2, #0\n\t"                                                                                      \
  "vmov.i32 q3, #0\n\t"                                                                                      \
  "vmov.i32 q4, #0\n\t"                                                                                      \
  "vmov.i32 q5, #0\n\t"                                                                                      \
  "vmov.i32 q6, #0\n\t"                                                                                      \
  "vmov.i32 q7, #0\n\t"
// Into %[acc], in register order.
#define KV_STORE_ACCUMULATORS                                                                                  \
  "vst1.32 {d0-d3}, [%[acc]]!\n\t"                                                                           \
  "vst1.32 {d4-d7}, [%[acc]]!\n\t"                                                                           \
  "vst1.32 {d8-d11}, [%[acc]]!\n\t"                                                                          \
  "vst1.32 {d12-d15}, [%[acc]]!\n\t"
#define KV_CLOBBERS                                                                                            \
  "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14", \
      "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27"

// No NEON value lives at namespace scope: its initializer would run when
// the library loads, also on a core without NEON.
uint32x4_t magnitudes(float32x4_t v) { return vreinterpretq_u32_f32(v) & vdupq_n_u32(0x7fffffffu); }

}  // namespace

// Exact copies: loads and stores change no bits.
uint32_t splitPhasesNeon(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                         int32_t count) {
  uint32x4_t most = vdupq_n_u32(0);
  int32_t m = 0;
  for (; m + 4 <= count; m += 4) {
    const float32x4x4_t v = vld4q_f32(loop + 4 * m);
    vst1q_f32(phase0 + m, v.val[0]);
    vst1q_f32(phase1 + m, v.val[1]);
    vst1q_f32(phase2 + m, v.val[2]);
    vst1q_f32(phase3 + m, v.val[3]);
    const uint32x4_t a = vmaxq_u32(magnitudes(v.val[0]),
                                   magnitudes(v.val[1]));
    const uint32x4_t b = vmaxq_u32(magnitudes(v.val[2]),
                                   magnitudes(v.val[3]));
    most = vmaxq_u32(most, vmaxq_u32(a, b));
  }
  uint32_t lanes[4];
  vst1q_u32(lanes, most);
  uint32_t maxBits = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
  maxBits = lanes[2] > maxBits ? lanes[2] : maxBits;
  maxBits = lanes[3] > maxBits ? lanes[3] : maxBits;
  if (m < count) {
    const uint32_t rest =
        splitPhasesBaseline(loop + 4 * m, phase0 + m, phase1 + m, phase2 + m, phase3 + m, count - m);
    maxBits = rest > maxBits ? rest : maxBits;
  }
  return maxBits;
}

// Stretches that do not wrap go eight samples to a de-interleaving load.
uint32_t everyOtherNeon(const float* line, int32_t mask, int32_t start, int32_t count, float* out) {
  uint32x4_t most = vdupq_n_u32(0);
  uint32_t maxBits = 0;
  int32_t t = 0;
  while (t < count) {
    const int32_t at = (start + 2 * t) & mask;
    const int32_t groups = (mask + 1 - at) / 8 < (count - t) / 4 ? (mask + 1 - at) / 8 : (count - t) / 4;
    for (int32_t g = 0; g < groups; ++g) {
      const float32x4_t even = vld2q_f32(line + at + 8 * g).val[0];
      vst1q_f32(out + t + 4 * g, even);
      most = vmaxq_u32(most, magnitudes(even));
    }
    t += 4 * groups;
    if (t < count) {  // up to the wrap, or the last few
      const uint32_t bits = everyOtherBaseline(line, mask, start + 2 * t, 1, out + t);
      maxBits = bits > maxBits ? bits : maxBits;
      ++t;
    }
  }
  uint32_t lanes[4];
  vst1q_u32(lanes, most);
  for (uint32_t lane : lanes) maxBits = lane > maxBits ? lane : maxBits;
  return maxBits;
}

int32_t scaleAndPeakNeon(float* x, const float* gain, int32_t count, int32_t peakBits) {
  // A NaN in x would come out as NEON's default NaN rather than itself.
  uint32x4_t most = vdupq_n_u32(0);
  const int32_t whole = count / 4 * 4;
  for (int32_t k = 0; k < whole; k += 4) most = vmaxq_u32(most, magnitudes(vld1q_f32(x + k)));
  uint32_t lanes[4];
  vst1q_u32(lanes, most);
  const bool nan = lanes[0] > 0x7f800000u || lanes[1] > 0x7f800000u || lanes[2] > 0x7f800000u ||
                   lanes[3] > 0x7f800000u;
  // Otherwise a NEON multiply is bit for bit the VFP one only while the float
  // unit flushes and rounds as NEON does (the block driver flushes every block).
  if (nan || !flushingToZero()) return scaleAndPeakBaseline(x, gain, count, peakBits);
  // Without NaN inputs NEON and VFP give the same bits, NaN or not.
  most = vdupq_n_u32(static_cast<uint32_t>(peakBits));
  for (int32_t k = 0; k < whole; k += 4) {
    const float32x4_t product = vmulq_f32(vld1q_f32(x + k), vld1q_f32(gain + k));
    vst1q_f32(x + k, product);
    most = vmaxq_u32(most, magnitudes(product));
  }
  vst1q_u32(lanes, most);
  uint32_t maxBits = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
  maxBits = lanes[2] > maxBits ? lanes[2] : maxBits;
  maxBits = lanes[3] > maxBits ? lanes[3] : maxBits;
  return scaleAndPeakBaseline(x + whole, gain + whole, count - whole, static_cast<int32_t>(maxBits));
}

// Two vectors per candidate, as the SSE kernel: each product passes through
// at most length / 8 additions into its accumulator and 3 combining. The
// combining stays in the vectors: the two accumulators lane by lane, then
// lanes 0 + 2 and 1 + 3, then those two.
void crossFloat4Neon(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                     int32_t length, double* out) {
  int32_t steps = length / kFloatPassLanes;
  if (steps <= 0) {
    for (int32_t c = 0; c < 4; ++c) out[c] = 0.0;
    return;
  }
  float sums[4];
  float* sumsAt = sums;
  asm volatile(
      KV_CLEAR_ACCUMULATORS
      "1:\n\t"
      "vld1.32 {d16-d19}, [%[ref]]!\n\t"
      "vld1.32 {d20-d23}, [%[c0]]!\n\t"
      "vld1.32 {d24-d27}, [%[c1]]!\n\t"
      "vmla.f32 q0, q8, q10\n\t"
      "vmla.f32 q1, q9, q11\n\t"
      "vld1.32 {d20-d23}, [%[c2]]!\n\t"
      "vmla.f32 q2, q8, q12\n\t"
      "vmla.f32 q3, q9, q13\n\t"
      "vld1.32 {d24-d27}, [%[c3]]!\n\t"
      "vmla.f32 q4, q8, q10\n\t"
      "vmla.f32 q5, q9, q11\n\t"
      "subs %[steps], %[steps], #1\n\t"
      "vmla.f32 q6, q8, q12\n\t"
      "vmla.f32 q7, q9, q13\n\t"
      "bne 1b\n\t"
      "vadd.f32 q0, q0, q1\n\t"
      "vadd.f32 q2, q2, q3\n\t"
      "vadd.f32 q4, q4, q5\n\t"
      "vadd.f32 q6, q6, q7\n\t"
      "vadd.f32 d0, d0, d1\n\t"
      "vadd.f32 d4, d4, d5\n\t"
      "vadd.f32 d8, d8, d9\n\t"
      "vadd.f32 d12, d12, d13\n\t"
      "vpadd.f32 d0, d0, d4\n\t"
      "vpadd.f32 d1, d8, d12\n\t"
      "vst1.32 {d0-d1}, [%[sums]]\n\t"
      : [ref] "+r"(ref), [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), [c3] "+r"(c3), [steps] "+r"(steps)
      : [sums] "r"(sumsAt)
      : KV_CLOBBERS);
  for (int32_t c = 0; c < 4; ++c) out[c] = sums[c];
}

// One reference sample (in all lanes of REF) against 32 candidates from the
// address START leaves in %[at]: eight accumulators of four lanes.
#define KV_SLIDING_STEP(START, REF)         \
  START                                     \
  "vld1.32 {d20-d23}, [%[at]]!\n\t"        \
  "vld1.32 {d24-d27}, [%[at]]!\n\t"        \
  "vmla.f32 q0, q10, " REF "\n\t"          \
  "vmla.f32 q1, q11, " REF "\n\t"          \
  "vld1.32 {d20-d23}, [%[at]]!\n\t"        \
  "vmla.f32 q2, q12, " REF "\n\t"          \
  "vmla.f32 q3, q13, " REF "\n\t"          \
  "vld1.32 {d24-d27}, [%[at]]\n\t"         \
  "vmla.f32 q4, q10, " REF "\n\t"          \
  "vmla.f32 q5, q11, " REF "\n\t"          \
  "vmla.f32 q6, q12, " REF "\n\t"          \
  "vmla.f32 q7, q13, " REF "\n\t"

// Four candidates per vector, each reference sample loaded into all lanes:
// each product passes through at most length additions. Two reference
// samples a step, each accumulator still taking them in order.
void slidingCross32Neon(const float* ref, const float* base, int32_t length, double* out) {
  float acc[32];  // candidates base + 0 ... base + 31 in lane order
  int32_t pairs = length / 2;
  const int32_t odd = length & 1;
  float* accAt = acc;
  const float* at = base;
  asm volatile(
      KV_CLEAR_ACCUMULATORS
      "cmp %[pairs], #0\n\t"
      "beq 2f\n\t"
      "1:\n\t"
      "vld1.32 {d16[], d17[]}, [%[ref]]!\n\t"
      "vld1.32 {d18[], d19[]}, [%[ref]]!\n\t"
      KV_SLIDING_STEP("mov %[at], %[base]\n\t", "q8")
      KV_SLIDING_STEP("add %[at], %[base], #4\n\t", "q9")
      "add %[base], %[base], #8\n\t"
      "subs %[pairs], %[pairs], #1\n\t"
      "bne 1b\n\t"
      "2:\n\t"
      "cmp %[odd], #0\n\t"
      "beq 3f\n\t"
      "vld1.32 {d16[], d17[]}, [%[ref]]\n\t"
      KV_SLIDING_STEP("mov %[at], %[base]\n\t", "q8")
      "3:\n\t"
      KV_STORE_ACCUMULATORS
      : [ref] "+r"(ref), [base] "+r"(base), [at] "+r"(at), [pairs] "+r"(pairs), [acc] "+r"(accAt)
      : [odd] "r"(odd)
      : KV_CLOBBERS);
  for (int32_t c = 0; c < 32; ++c) out[31 - c] = acc[c];
}

}  // namespace kelvane
