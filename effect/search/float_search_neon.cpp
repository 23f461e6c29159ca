// The float passes of the searches in NEON vectors, for ARM cores that have
// NEON; this file alone is compiled for NEON (effect/CMakeLists.txt). The
// bound loops are float64, which NEON does not widen: the NEON kernel set
// takes the baseline's (float_search.cpp). NEON's multiply-add
// rounds the product before the add, as the other kernel sets do, and it
// flushes subnormal inputs and results to zero, which the searches' flush
// allowance covers.
#include <arm_neon.h>

#include <cmath>

#include "effect/core/constants.h"
#include "effect/search/float_pass_vectors.h"
#include "effect/search/float_search.h"
#include "effect/search/splice_screen.h"
#include "effect/simd/lanes_neon.h"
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

// Sixteen samples a step, deinterleaved on load so that each phase's four
// are one vector: the glide and the products on the float unit, one sample
// at a time (a subtraction, a multiply-accumulate that rounds the product
// before the add, a multiply), the loads, the stores and the largest
// magnitude in NEON, which changes no bits. Once a step leaves the gain as it
// is, it stays so for good (checked every sixteen), and the rest multiplies
// only.
uint32_t levelRunNeon(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                      float* const* phases, uint32_t most) {
  int32_t head = (4 - first % 4) % 4;
  head = head < count ? head : count;
  most = levelSamplesBaseline(x, head, first, glide, loop, phases, most);
  int32_t groups = (count - head) / 16;
  const int32_t done = head + 16 * groups;
  if (groups > 0) {
    const float* xs = x + head;
    float* to = loop + first + head;
    const int32_t m = (first + head) / 4;
    float* p0 = phases[0] + m;
    float* p1 = phases[1] + m;
    float* p2 = phases[2] + m;
    float* p3 = phases[3] + m;
    uint32_t lanes[4];
#define KV_GLIDE_STEP(r) \
  "vsub.f32 s19, s17, s16\n\t" \
  "vmla.f32 s16, s19, s18\n\t" \
  "vmul.f32 " r ", " r ", s16\n\t"
#define KV_HOLD_STEP(r) "vmul.f32 " r ", " r ", s16\n\t"
#define KV_LEVEL_LOAD                   \
  "vld4.32 {d0, d2, d4, d6}, [%[x]]!\n\t" \
  "vld4.32 {d1, d3, d5, d7}, [%[x]]!\n\t"
#define KV_LEVEL_STORE                     \
  "vst1.32 {d0, d1}, [%[p0]]!\n\t"       \
  "vst1.32 {d2, d3}, [%[p1]]!\n\t"       \
  "vst1.32 {d4, d5}, [%[p2]]!\n\t"       \
  "vst1.32 {d6, d7}, [%[p3]]!\n\t"       \
  "vst4.32 {d0, d2, d4, d6}, [%[to]]!\n\t" \
  "vst4.32 {d1, d3, d5, d7}, [%[to]]!\n\t" \
  "vand q10, q0, q8\n\t"                 \
  "vand q11, q1, q8\n\t"                 \
  "vmax.u32 q9, q9, q10\n\t"             \
  "vmax.u32 q9, q9, q11\n\t"             \
  "vand q10, q2, q8\n\t"                 \
  "vand q11, q3, q8\n\t"                 \
  "vmax.u32 q9, q9, q10\n\t"             \
  "vmax.u32 q9, q9, q11\n\t"
// Sample j of the sixteen sits in s(4 (j % 4) + j / 4).
#define KV_SIXTEEN(step)                                                                                 \
  step("s0") step("s4") step("s8") step("s12") step("s1") step("s5") step("s9") step("s13") step("s2") \
      step("s6") step("s10") step("s14") step("s3") step("s7") step("s11") step("s15")
    asm volatile(
        "vldmia %[glide], {s16-s18}\n\t"
        "vmvn.i32 q8, #0x80000000\n\t"
        "vmov.i32 q9, #0\n\t"
        "1:\n\t"
        KV_LEVEL_LOAD
        "vmov.f32 s20, s16\n\t"
        KV_SIXTEEN(KV_GLIDE_STEP)
        KV_LEVEL_STORE
        "subs %[n], %[n], #1\n\t"
        "beq 3f\n\t"
        "vcmp.f32 s16, s20\n\t"
        "vmrs APSR_nzcv, fpscr\n\t"
        "bne 1b\n\t"
        // The gain holds: multiplies only.
        "2:\n\t"
        KV_LEVEL_LOAD
        KV_SIXTEEN(KV_HOLD_STEP)
        KV_LEVEL_STORE
        "subs %[n], %[n], #1\n\t"
        "bne 2b\n\t"
        "3:\n\t"
        "vstr s16, [%[glide]]\n\t"
        "vst1.32 {d18, d19}, [%[lanes]]\n\t"
        : [x] "+&r"(xs), [to] "+&r"(to), [p0] "+&r"(p0), [p1] "+&r"(p1), [p2] "+&r"(p2), [p3] "+&r"(p3),
          [n] "+&r"(groups)
        : [glide] "r"(glide), [lanes] "r"(lanes)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d16", "d17", "d18",
          "d19", "d20", "d21", "d22", "d23");
#undef KV_GLIDE_STEP
#undef KV_HOLD_STEP
#undef KV_LEVEL_LOAD
#undef KV_LEVEL_STORE
#undef KV_SIXTEEN
    for (const uint32_t bits : lanes) most = bits > most ? bits : most;
  }
  return levelSamplesBaseline(x + done, count - done, first + done, glide, loop, phases, most);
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
// Reference sample REF (a scalar of d0-d1) times the 32 candidates' line
// values from at, which moves on by one sample for the next.
#define KV_SLIDING_STEP(REF)               \
  "vld1.32 {d2-d5}, [%[at]]!\n\t"        \
  "vld1.32 {d6-d9}, [%[at]]!\n\t"        \
  "vmla.f32 q8, q1, " REF "\n\t"         \
  "vmla.f32 q9, q2, " REF "\n\t"         \
  "vld1.32 {d2-d5}, [%[at]]!\n\t"        \
  "vmla.f32 q10, q3, " REF "\n\t"        \
  "vmla.f32 q11, q4, " REF "\n\t"        \
  "vld1.32 {d6-d9}, [%[at]], %[back]\n\t" \
  "vmla.f32 q12, q1, " REF "\n\t"        \
  "vmla.f32 q13, q2, " REF "\n\t"        \
  "vmla.f32 q14, q3, " REF "\n\t"        \
  "vmla.f32 q15, q4, " REF "\n\t"

// Four candidates per vector, each reference sample a scalar multiplier,
// the accumulators starting from the sums given: each product passes
// through at most length additions. Four reference
// samples a step, each accumulator still taking them in order.
namespace {

void slidingGroupNeon(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                      float* out) {
  int32_t steps = length / 4;
  float* accAt = sums;
  const float* at = base;
  const int32_t back = -23 * static_cast<int32_t>(sizeof(float));  // from 24 samples on to 1
  asm volatile(
      "vld1.32 {d16-d19}, [%[from]]!\n\t"
      "vld1.32 {d20-d23}, [%[from]]!\n\t"
      "vld1.32 {d24-d27}, [%[from]]!\n\t"
      "vld1.32 {d28-d31}, [%[from]]!\n\t"
      "cmp %[n], #0\n\t"
      "beq 2f\n\t"
      "1:\n\t"
      "vld1.32 {d0, d1}, [%[ref]]!\n\t"
      KV_SLIDING_STEP("d0[0]") KV_SLIDING_STEP("d0[1]") KV_SLIDING_STEP("d1[0]") KV_SLIDING_STEP("d1[1]")
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      "2:\n\t"
      "vst1.32 {d16-d19}, [%[acc]]!\n\t"
      "vst1.32 {d20-d23}, [%[acc]]!\n\t"
      "vst1.32 {d24-d27}, [%[acc]]!\n\t"
      "vst1.32 {d28-d31}, [%[acc]]!\n\t"
      : [ref] "+&r"(ref), [at] "+&r"(at), [n] "+&r"(steps), [acc] "+&r"(accAt), [from] "+&r"(from)
      : [back] "r"(back)
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d16", "d17", "d18", "d19",
        "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31");
  slidingSumsOut(sums, out);
}

}  // namespace

void slidingCross32Neon(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                        float* out, int32_t groups) {
  slidingGroups<slidingGroupNeon>(ref, base, length, from, sums, out, groups);
}

namespace {

// The leader needs only an estimate: NEON's reciprocal square root and one
// Newton step.
simd::Neon::F inverseRootNeon(simd::Neon::F d) {
  const float32x4_t y = vrsqrteq_f32(d.v);
  return {vmulq_f32(y, vrsqrtsq_f32(vmulq_f32(d.v, y), y))};
}

}  // namespace

int32_t spliceLeaderNeon(const float* cross, const float* energy, const float* penalty, int32_t first, int32_t last,
                         const SpliceScreen& screen) {
  struct Root {
    simd::Neon::F operator()(simd::Neon::F d) const { return inverseRootNeon(d); }
    simd::Scalar::F operator()(simd::Scalar::F d) const { return {1.0f / sqrtf(d.v)}; }
  };
  return spliceLeaderLanes<simd::Neon>(cross, energy, penalty, first, last, screen, Root{});
}

int32_t spliceSurvivorsNeon(const float* cross, const float* energy, const float* penalty, int32_t from, int32_t to,
                            float threshold, const SpliceScreen& screen, int16_t* out, int32_t n) {
  return spliceSurvivorsLanes<simd::Neon>(cross, energy, penalty, from, to, threshold, screen, out, n);
}

}  // namespace kelvane
