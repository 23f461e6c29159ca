#include "effect/search/float_search.h"

#include <cmath>
#include <cstring>

#include "effect/search/float_pass_vectors.h"
#include "effect/search/search_bounds.h"
#include "effect/search/splice_screen.h"
#include "effect/simd/float_bits.h"
#include "effect/simd/processor.h"
#if defined(__SSE2__)
#include "effect/simd/lanes_sse.h"
#elif defined(__aarch64__)
#include "effect/simd/lanes_neon.h"
#endif

namespace kelvane {
namespace {

#if defined(__SSE2__) || defined(__aarch64__)
// A 128-bit vector unit that every processor of the target has: SSE on
// x86-64, Advanced SIMD on AArch64 (which, unlike ARMv7's NEON, keeps to the
// float unit's modes, and which the compiler uses for these vector types).
typedef float FloatPassVector __attribute__((vector_size(16)));

void crossFloat4Baseline(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                         int32_t length, double* out) {
  crossFloat4Vectors<FloatPassVector>(ref, c0, c1, c2, c3, length, out);
}

#if defined(__aarch64__)
// One reference sample of the sliding pass: candidates b + 0 ... b + 31
// against lane 0 of r, a multiply and an add each.
void slidingStep(float32x4_t r, const float* b, float32x4_t* acc) {
  for (int32_t v = 0; v < 8; ++v) acc[v] = vaddq_f32(acc[v], vmulq_laneq_f32(vld1q_f32(b + 4 * v), r, 0));
}

// In assembly, four reference samples to a load, each taken from its lane:
// the compiler's own code keeps the line's overlapping stretches in
// registers and on the stack, and moves them on every step. A separate
// multiply and add (never the fused one) for each product, accumulators
// v16-v23, the line's stretch in v0-v7 (two loads of four registers, each
// stepping its half on by a sample), the reference in v24.
#define KV_SLIDING_STEP(lane)                   \
  "ld1 {v0.4s-v3.4s}, [%[at]], %[one]\n\t"      \
  "ld1 {v4.4s-v7.4s}, [%[half]], %[one]\n\t"    \
  "fmul v0.4s, v0.4s, v24.s[" lane "]\n\t"      \
  "fmul v1.4s, v1.4s, v24.s[" lane "]\n\t"      \
  "fmul v2.4s, v2.4s, v24.s[" lane "]\n\t"      \
  "fmul v3.4s, v3.4s, v24.s[" lane "]\n\t"      \
  "fmul v4.4s, v4.4s, v24.s[" lane "]\n\t"      \
  "fmul v5.4s, v5.4s, v24.s[" lane "]\n\t"      \
  "fmul v6.4s, v6.4s, v24.s[" lane "]\n\t"      \
  "fmul v7.4s, v7.4s, v24.s[" lane "]\n\t"      \
  "fadd v16.4s, v16.4s, v0.4s\n\t"              \
  "fadd v17.4s, v17.4s, v1.4s\n\t"              \
  "fadd v18.4s, v18.4s, v2.4s\n\t"              \
  "fadd v19.4s, v19.4s, v3.4s\n\t"              \
  "fadd v20.4s, v20.4s, v4.4s\n\t"              \
  "fadd v21.4s, v21.4s, v5.4s\n\t"              \
  "fadd v22.4s, v22.4s, v6.4s\n\t"              \
  "fadd v23.4s, v23.4s, v7.4s\n\t"
void slidingGroupBaseline(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                          float* out) {
  int64_t steps = length / 4;
  const float* at = base;
  const float* half = base + 16;
  const int64_t one = sizeof(float);
  asm volatile(
      "ldp q16, q17, [%[from]]\n\t"
      "ldp q18, q19, [%[from], #32]\n\t"
      "ldp q20, q21, [%[from], #64]\n\t"
      "ldp q22, q23, [%[from], #96]\n\t"
      "cbz %[n], 2f\n\t"
      "1:\n\t"
      "ldr q24, [%[ref]], #16\n\t"
      KV_SLIDING_STEP("0") KV_SLIDING_STEP("1") KV_SLIDING_STEP("2") KV_SLIDING_STEP("3")
      "subs %[n], %[n], #1\n\t"
      "b.ne 1b\n\t"
      "2:\n\t"
      "stp q16, q17, [%[sums]]\n\t"
      "stp q18, q19, [%[sums], #32]\n\t"
      "stp q20, q21, [%[sums], #64]\n\t"
      "stp q22, q23, [%[sums], #96]\n\t"
      : [ref] "+&r"(ref), [at] "+&r"(at), [half] "+&r"(half), [n] "+&r"(steps)
      : [from] "r"(from), [sums] "r"(sums), [one] "r"(one)
      : "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21",
        "v22", "v23", "v24");
#undef KV_SLIDING_STEP
  if (length % 4 != 0) {
    float32x4_t acc[8];
    for (int32_t v = 0; v < 8; ++v) acc[v] = vld1q_f32(sums + 4 * v);
    for (int32_t j = length - length % 4; j < length; ++j) slidingStep(vld1q_dup_f32(ref++), at++, acc);
    for (int32_t v = 0; v < 8; ++v) vst1q_f32(sums + 4 * v, acc[v]);
  }
  slidingSumsOut(sums, out);
}
#else
FloatPassVector load(const float* p) { return loadVector<FloatPassVector>(p); }

// For each reference sample one load serves four candidates, and eight
// accumulators keep the adders busy.
void slidingGroupBaseline(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                          float* out) {
  FloatPassVector acc[8];
  for (int32_t v = 0; v < 8; ++v) acc[v] = load(from + 4 * v);
  for (int32_t j = 0; j < length; ++j) {
    const FloatPassVector r = {ref[j], ref[j], ref[j], ref[j]};
    const float* b = base + j;
    for (int32_t v = 0; v < 8; ++v) acc[v] += r * load(b + 4 * v);
  }
  std::memcpy(sums, acc, sizeof acc);
  slidingSumsOut(sums, out);
}
#endif
#elif defined(__arm__)
// VFP, which every hard-float ARM core has: the multiply-accumulate rounds the
// product before the add, as a multiply and an add do, and eight accumulators
// per candidate keep the additions within the depth the callers count on. In
// assembly: the compiler keeps to separate multiplies and adds, and loads one
// value at a time. Two candidates per pass fill the 32 single registers.
void crossFloat2(const float* ref, const float* c0, const float* c1, int32_t length, double* out) {
  static const float kZeros[16] = {};
  float acc[16];
  int32_t steps = length / kFloatPassLanes;
  if (steps > 0) {
    const float* zeros = kZeros;
    float* accAt = acc;
    asm volatile(
        "vldmia %[zeros], {s16-s31}\n\t"
        "1:\n\t"
        "vldmia %[ref]!, {s0-s7}\n\t"
        "vldmia %[c0]!, {s8-s15}\n\t"
        "vmla.f32 s16, s0, s8\n\t"
        "vmla.f32 s17, s1, s9\n\t"
        "vmla.f32 s18, s2, s10\n\t"
        "vmla.f32 s19, s3, s11\n\t"
        "vmla.f32 s20, s4, s12\n\t"
        "vmla.f32 s21, s5, s13\n\t"
        "vmla.f32 s22, s6, s14\n\t"
        "vmla.f32 s23, s7, s15\n\t"
        "vldmia %[c1]!, {s8-s15}\n\t"
        "vmla.f32 s24, s0, s8\n\t"
        "vmla.f32 s25, s1, s9\n\t"
        "vmla.f32 s26, s2, s10\n\t"
        "vmla.f32 s27, s3, s11\n\t"
        "vmla.f32 s28, s4, s12\n\t"
        "vmla.f32 s29, s5, s13\n\t"
        "vmla.f32 s30, s6, s14\n\t"
        "vmla.f32 s31, s7, s15\n\t"
        "subs %[steps], %[steps], #1\n\t"
        "bne 1b\n\t"
        "vstmia %[acc], {s16-s31}\n\t"
        : [ref] "+r"(ref), [c0] "+r"(c0), [c1] "+r"(c1), [steps] "+r"(steps)
        : [zeros] "r"(zeros), [acc] "r"(accAt)
        : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",
          "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28",
          "s29", "s30", "s31");
  } else {
    for (float& a : acc) a = 0.0f;
  }
  for (int32_t c = 0; c < 2; ++c) {
    const float* a = acc + 8 * c;
    out[c] = ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
  }
}

void crossFloat4Baseline(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                         int32_t length, double* out) {
  crossFloat2(ref, c0, c1, length, out);
  crossFloat2(ref, c2, c3, length, out + 2);
}

// Candidates side by side, each in an accumulator of its own: a stretch of
// the line in registers serves every candidate of a group for four reference
// samples, one product and one add per multiply-accumulate. count candidates
// (12 or 8) at offsets 0, 1, ... from base, their sums from `from` to sums.
template <int32_t kCount>
void slidingGroup(const float* ref, const float* base, int32_t length, const float* from, float* sums) {
  static_assert(kCount == 12 || kCount == 8, "the registers hold 12 or 8 candidates");
  int32_t steps = length / 4;
  const float* at = base;
  float* accAt = sums;
#define KV_SLIDE(s, c, r) "vmla.f32 s" #c ", s" #r ", s" #s "\n\t"
#define KV_SLIDE8(s, a, b, c, d, e, f, g, h, ra, rb, rc, rd, re, rf, rg, rh) \
  KV_SLIDE(s, a, ra) KV_SLIDE(s, b, rb) KV_SLIDE(s, c, rc) KV_SLIDE(s, d, rd) KV_SLIDE(s, e, re) KV_SLIDE(s, f, rf) \
      KV_SLIDE(s, g, rg) KV_SLIDE(s, h, rh)
  if (kCount == 12) {
    asm volatile(
        "vldmia %[from], {s19-s30}\n\t"
        "1:\n\t"
        "vldmia %[ref]!, {s0-s3}\n\t"
        "vldmia %[at], {s4-s18}\n\t"
        "add %[at], %[at], #16\n\t"
        // Reference sample s, candidate c: line value c + s of the stretch.
        KV_SLIDE8(0, 19, 20, 21, 22, 23, 24, 25, 26, 4, 5, 6, 7, 8, 9, 10, 11)
        KV_SLIDE(0, 27, 12) KV_SLIDE(0, 28, 13) KV_SLIDE(0, 29, 14) KV_SLIDE(0, 30, 15)
        KV_SLIDE8(1, 19, 20, 21, 22, 23, 24, 25, 26, 5, 6, 7, 8, 9, 10, 11, 12)
        KV_SLIDE(1, 27, 13) KV_SLIDE(1, 28, 14) KV_SLIDE(1, 29, 15) KV_SLIDE(1, 30, 16)
        KV_SLIDE8(2, 19, 20, 21, 22, 23, 24, 25, 26, 6, 7, 8, 9, 10, 11, 12, 13)
        KV_SLIDE(2, 27, 14) KV_SLIDE(2, 28, 15) KV_SLIDE(2, 29, 16) KV_SLIDE(2, 30, 17)
        KV_SLIDE8(3, 19, 20, 21, 22, 23, 24, 25, 26, 7, 8, 9, 10, 11, 12, 13, 14)
        KV_SLIDE(3, 27, 15) KV_SLIDE(3, 28, 16) KV_SLIDE(3, 29, 17) KV_SLIDE(3, 30, 18)
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        "vstmia %[acc], {s19-s30}\n\t"
        : [ref] "+&r"(ref), [at] "+&r"(at), [n] "+&r"(steps)
        : [from] "r"(from), [acc] "r"(accAt)
        : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",
          "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28",
          "s29", "s30");
  } else {
    asm volatile(
        "vldmia %[from], {s19-s26}\n\t"
        "1:\n\t"
        "vldmia %[ref]!, {s0-s3}\n\t"
        "vldmia %[at], {s4-s14}\n\t"
        "add %[at], %[at], #16\n\t"
        KV_SLIDE8(0, 19, 20, 21, 22, 23, 24, 25, 26, 4, 5, 6, 7, 8, 9, 10, 11)
        KV_SLIDE8(1, 19, 20, 21, 22, 23, 24, 25, 26, 5, 6, 7, 8, 9, 10, 11, 12)
        KV_SLIDE8(2, 19, 20, 21, 22, 23, 24, 25, 26, 6, 7, 8, 9, 10, 11, 12, 13)
        KV_SLIDE8(3, 19, 20, 21, 22, 23, 24, 25, 26, 7, 8, 9, 10, 11, 12, 13, 14)
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        "vstmia %[acc], {s19-s26}\n\t"
        : [ref] "+&r"(ref), [at] "+&r"(at), [n] "+&r"(steps)
        : [from] "r"(from), [acc] "r"(accAt)
        : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",
          "s14", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26");
  }
#undef KV_SLIDE
#undef KV_SLIDE8
}

// Offsets 0-11, 12-23, 24-31.
void slidingGroupBaseline(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                          float* out) {
  slidingGroup<12>(ref, base, length, from, sums);
  slidingGroup<12>(ref, base + 12, length, from + 12, sums + 12);
  slidingGroup<8>(ref, base + 24, length, from + 24, sums + 24);
  slidingSumsOut(sums, out);
}
#else
#error "the float passes are written for x86-64 (SSE), AArch64 (Advanced SIMD) and 32-bit ARM (VFP) only"
#endif

void slidingCross32Baseline(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                            float* out, int32_t groups) {
  slidingGroups<slidingGroupBaseline>(ref, base, length, from, sums, out, groups);
}

}  // namespace

const float kZeroSums[32] = {};

uint32_t splitPhasesBaseline(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                             int32_t count) {
  float* const phases[4] = {phase0, phase1, phase2, phase3};
  uint32_t maxBits = 0;
  for (int32_t m = 0; m < count; ++m) {
    for (int32_t p = 0; p < 4; ++p) {
      const float v = loop[4 * m + p];
      phases[p][m] = v;
      const uint32_t bits = magnitudeOf(v);
      maxBits = bits > maxBits ? bits : maxBits;
    }
  }
  return maxBits;
}

// The levelling one sample at a time, where a run begins or ends off a group.
uint32_t levelSamplesBaseline(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                              float* const* phases, uint32_t most) {
  float g = glide->gain;
  for (int32_t k = 0; k < count; ++k) {
    g = g + (glide->target - g) * glide->step;
    const float y = x[k] * g;
    const int32_t at = first + k;
    loop[at] = y;
    phases[at % 4][at / 4] = y;
    const uint32_t bits = magnitudeOf(y);
    most = bits > most ? bits : most;
  }
  glide->gain = g;
  return most;
}

#if defined(__arm__)
// On the float unit, eight samples a step in assembly, the phases stored one
// by one. The gain glides with a subtraction and a multiply-accumulate (which
// rounds the product before the add) per sample; once a step leaves it as it
// is, it stays so for good (checked every eight), and the rest multiplies
// only. The largest magnitude is left to a pass on the core over the whole
// loop, which costs less than moving every product there.
uint32_t levelRunBaseline(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                          float* const* phases, uint32_t) {
  int32_t head = (4 - first % 4) % 4;
  head = head < count ? head : count;
  levelSamplesBaseline(x, head, first, glide, loop, phases, 0);
  int32_t groups = (count - head) / 8;
  const int32_t done = head + 8 * groups;
  if (groups > 0) {
    const float* xs = x + head;
    float* to = loop + first + head;
    const int32_t m = (first + head) / 4;
    float* p0 = phases[0] + m;
    float* p1 = phases[1] + m;
    float* p2 = phases[2] + m;
    float* p3 = phases[3] + m;
#define KV_GLIDE_STEP(x, y) \
  "vsub.f32 s19, s17, s16\n\t" \
  "vmla.f32 s16, s19, s18\n\t" \
  "vmul.f32 " y ", " x ", s16\n\t"
#define KV_LEVEL_STORES                \
  "vstmia %[to]!, {s8-s15}\n\t"     \
  "vstmia %[p0]!, {s8}\n\t"         \
  "vstmia %[p1]!, {s9}\n\t"         \
  "vstmia %[p2]!, {s10}\n\t"        \
  "vstmia %[p3]!, {s11}\n\t"        \
  "vstmia %[p0]!, {s12}\n\t"        \
  "vstmia %[p1]!, {s13}\n\t"        \
  "vstmia %[p2]!, {s14}\n\t"        \
  "vstmia %[p3]!, {s15}\n\t"
    asm volatile(
        "vldmia %[glide], {s16-s18}\n\t"
        "1:\n\t"
        "vldmia %[x]!, {s0-s7}\n\t"
        "vmov.f32 s20, s16\n\t"
        KV_GLIDE_STEP("s0", "s8") KV_GLIDE_STEP("s1", "s9") KV_GLIDE_STEP("s2", "s10") KV_GLIDE_STEP("s3", "s11")
        KV_GLIDE_STEP("s4", "s12") KV_GLIDE_STEP("s5", "s13") KV_GLIDE_STEP("s6", "s14") KV_GLIDE_STEP("s7", "s15")
        KV_LEVEL_STORES
        "subs %[n], %[n], #1\n\t"
        "beq 3f\n\t"
        "vcmp.f32 s16, s20\n\t"
        "vmrs APSR_nzcv, fpscr\n\t"
        "bne 1b\n\t"
        // The gain holds: multiplies only.
        "2:\n\t"
        "vldmia %[x]!, {s0-s7}\n\t"
        "vmul.f32 s8, s0, s16\n\t"
        "vmul.f32 s9, s1, s16\n\t"
        "vmul.f32 s10, s2, s16\n\t"
        "vmul.f32 s11, s3, s16\n\t"
        "vmul.f32 s12, s4, s16\n\t"
        "vmul.f32 s13, s5, s16\n\t"
        "vmul.f32 s14, s6, s16\n\t"
        "vmul.f32 s15, s7, s16\n\t"
        KV_LEVEL_STORES
        "subs %[n], %[n], #1\n\t"
        "bne 2b\n\t"
        "3:\n\t"
        "vstr s16, [%[glide]]\n\t"
        : [x] "+&r"(xs), [to] "+&r"(to), [p0] "+&r"(p0), [p1] "+&r"(p1), [p2] "+&r"(p2), [p3] "+&r"(p3),
          [n] "+&r"(groups)
        : [glide] "r"(glide)
        : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",
          "s14", "s15", "s16", "s17", "s18", "s19", "s20");
#undef KV_GLIDE_STEP
#undef KV_LEVEL_STORES
  }
  levelSamplesBaseline(x + done, count - done, first + done, glide, loop, phases, 0);
  return kNoMagnitudeBound;
}
#elif defined(__aarch64__)
// The levelling on aarch64. The glide is one chain of float32 steps, g = g +
// (target - g) step, but four consecutive gains stepped as one vector give
// the four after each of them, lane by lane the same operations: four steps
// give the next group's gains, already in the lanes its products need, with
// no lane moved. The first group starts from the run's gain in every lane,
// the lanes still waiting stepped by zero, which leaves a gain as it is. A
// run whose gain already holds multiplies only. The products go to the loop
// and, lane by lane, into the phases; the largest magnitude as bits, NaN
// included. Sixteen samples a step in assembly, so that nothing moves that
// the compiler would copy.
#define KV_STEP(dst, src, step)                 \
  "fsub v6.4s, v0.4s, " src ".4s\n\t"          \
  "fmul v6.4s, v6.4s, " step ".4s\n\t"         \
  "fadd " dst ".4s, " src ".4s, v6.4s\n\t"
#define KV_FOUR_STEPS(dst, src) \
  KV_STEP("v3", src, "v1") KV_STEP("v4", "v3", "v1") KV_STEP("v5", "v4", "v1") KV_STEP(dst, "v5", "v1")
// Sixteen products in v16-v19, out to the loop and the phases, and their magnitudes.
#define KV_SIXTEEN_OUT                                      \
  "st1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[to]], #64\n\t"  \
  "st4 {v16.s, v17.s, v18.s, v19.s}[0], [%[p0]], #16\n\t"   \
  "st4 {v16.s, v17.s, v18.s, v19.s}[1], [%[p1]], #16\n\t"   \
  "st4 {v16.s, v17.s, v18.s, v19.s}[2], [%[p2]], #16\n\t"   \
  "st4 {v16.s, v17.s, v18.s, v19.s}[3], [%[p3]], #16\n\t"   \
  "fabs v3.4s, v16.4s\n\t"                                  \
  "fabs v4.4s, v17.4s\n\t"                                  \
  "fabs v5.4s, v18.4s\n\t"                                  \
  "fabs v6.4s, v19.4s\n\t"                                  \
  "umax %[largest].4s, %[largest].4s, v3.4s\n\t"            \
  "umax %[largest].4s, %[largest].4s, v4.4s\n\t"            \
  "umax %[largest].4s, %[largest].4s, v5.4s\n\t"            \
  "umax %[largest].4s, %[largest].4s, v6.4s\n\t"
// Four products in v16.
#define KV_FOUR_OUT                                  \
  "st1 {v16.4s}, [%[to]], #16\n\t"                   \
  "st1 {v16.s}[0], [%[p0]], #4\n\t"                  \
  "st1 {v16.s}[1], [%[p1]], #4\n\t"                  \
  "st1 {v16.s}[2], [%[p2]], #4\n\t"                  \
  "st1 {v16.s}[3], [%[p3]], #4\n\t"                  \
  "fabs v3.4s, v16.4s\n\t"                           \
  "umax %[largest].4s, %[largest].4s, v3.4s\n\t"
#define KV_LEVEL_OPERANDS                                                                                    \
  [from] "+&r"(from), [to] "+&r"(to), [p0] "+&r"(p0), [p1] "+&r"(p1), [p2] "+&r"(p2), [p3] "+&r"(p3),        \
      [sixteens] "+&r"(sixteens), [fours] "+&r"(fours), [largest] "+&w"(at.largest)
#define KV_LEVEL_CLOBBERS                                                                                      \
  "cc", "memory", "v0", "v1", "v3", "v4", "v5", "v6", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", \
      "v24", "v25", "v26"
// Where the levelling stands: the next sample's place in the source, the
// loop and the phases, the gain, and the largest magnitude so far, lane by
// lane.
struct LevelCursor {
  const float* from;
  float* to;
  float* phase[4];  // the four phases, as phases[p] are
  float gain;
  uint32x4_t largest;
};
// Groups of four samples from a group's start, sixteen and then four at a
// time, gliding to target.
[[gnu::always_inline]] inline void levelGroups(LevelCursor& at, int32_t sixteens, int32_t fours, float target,
                                               float step) {
  const float* from = at.from;
  float* to = at.to;
  float* p0 = at.phase[0];
  float* p1 = at.phase[1];
  float* p2 = at.phase[2];
  float* p3 = at.phase[3];
  const float g = at.gain;
  if (g + (target - g) * step == g) {
    asm volatile(
        "dup v1.4s, %[gain].s[0]\n\t"
        "cbz %w[sixteens], 4f\n\t"
        "1:\n\t"
        "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[from]], #64\n\t"
        "fmul v16.4s, v16.4s, v1.4s\n\t"
        "fmul v17.4s, v17.4s, v1.4s\n\t"
        "fmul v18.4s, v18.4s, v1.4s\n\t"
        "fmul v19.4s, v19.4s, v1.4s\n\t"
        KV_SIXTEEN_OUT
        "subs %w[sixteens], %w[sixteens], #1\n\t"
        "b.ne 1b\n\t"
        "4:\n\t"
        "cbz %w[fours], 9f\n\t"
        "ld1 {v16.4s}, [%[from]], #16\n\t"
        "fmul v16.4s, v16.4s, v1.4s\n\t"
        KV_FOUR_OUT
        "sub %w[fours], %w[fours], #1\n\t"
        "b 4b\n\t"
        "9:\n\t"
        : KV_LEVEL_OPERANDS
        : [gain] "w"(g)
        : KV_LEVEL_CLOBBERS);
  } else {
    asm volatile(
        "dup v0.4s, %[target].s[0]\n\t"
        "dup v1.4s, %[step].s[0]\n\t"
        "movi v3.4s, #0\n\t"
        // The first group: lane j takes j + 1 steps of the four.
        "dup v23.4s, %[gain].s[0]\n\t"
        "ext v24.16b, v3.16b, v1.16b, #12\n\t"
        "ext v25.16b, v3.16b, v1.16b, #8\n\t"
        "ext v26.16b, v3.16b, v1.16b, #4\n\t"
        KV_STEP("v3", "v23", "v1") KV_STEP("v4", "v3", "v24") KV_STEP("v5", "v4", "v25")
        KV_STEP("v20", "v5", "v26")
        "cbz %w[sixteens], 4f\n\t"
        "b 2f\n\t"
        "1:\n\t"
        KV_FOUR_STEPS("v20", "v23")
        "2:\n\t"
        KV_FOUR_STEPS("v21", "v20") KV_FOUR_STEPS("v22", "v21") KV_FOUR_STEPS("v23", "v22")
        "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[from]], #64\n\t"
        "fmul v16.4s, v16.4s, v20.4s\n\t"
        "fmul v17.4s, v17.4s, v21.4s\n\t"
        "fmul v18.4s, v18.4s, v22.4s\n\t"
        "fmul v19.4s, v19.4s, v23.4s\n\t"
        KV_SIXTEEN_OUT
        "subs %w[sixteens], %w[sixteens], #1\n\t"
        "b.ne 1b\n\t"
        "cbz %w[fours], 9f\n\t"
        "3:\n\t"
        KV_FOUR_STEPS("v20", "v23")
        "4:\n\t"
        "ld1 {v16.4s}, [%[from]], #16\n\t"
        "fmul v16.4s, v16.4s, v20.4s\n\t"
        KV_FOUR_OUT
        "mov v23.16b, v20.16b\n\t"
        "subs %w[fours], %w[fours], #1\n\t"
        "b.ne 3b\n\t"
        "9:\n\t"
        "dup %s[gain], v23.s[3]\n\t"
        : KV_LEVEL_OPERANDS, [gain] "+&w"(at.gain)
        : [target] "w"(target), [step] "w"(step)
        : KV_LEVEL_CLOBBERS);
  }
  at.from = from;
  at.to = to;
  at.phase[0] = p0;
  at.phase[1] = p1;
  at.phase[2] = p2;
  at.phase[3] = p3;
}
#undef KV_STEP
#undef KV_FOUR_STEPS
#undef KV_SIXTEEN_OUT
#undef KV_FOUR_OUT
#undef KV_LEVEL_OPERANDS
#undef KV_LEVEL_CLOBBERS

// Loop sample j's place in the loop and the phases, j a multiple of four.
LevelCursor levelCursorAt(float* loop, float* const* phases, int32_t j, float gain, uint32_t most) {
  return {nullptr, loop + j, {phases[0] + j / 4, phases[1] + j / 4, phases[2] + j / 4, phases[3] + j / 4}, gain,
          vdupq_n_u32(most)};
}

// A run from any index: the samples before the first whole group and after
// the last one one at a time.
uint32_t levelRunBaseline(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                     float* const* phases, uint32_t most) {
  int32_t k = (4 - first % 4) % 4;
  k = k < count ? k : count;
  most = levelSamplesBaseline(x, k, first, glide, loop, phases, most);
  const int32_t groups = (count - k) / 4;
  if (groups > 0) {
    LevelCursor at = levelCursorAt(loop, phases, first + k, glide->gain, most);
    at.from = x + k;
    levelGroups(at, groups / 4, groups % 4, glide->target, glide->step);
    glide->gain = at.gain;
    most = vmaxvq_u32(at.largest);
    k += 4 * groups;
  }
  return levelSamplesBaseline(x + k, count - k, first + k, glide, loop, phases, most);
}
#else
// Once a step leaves the gain as it is, it stays so for good (checked every
// eight), and the rest multiplies only.
uint32_t levelRunBaseline(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                          float* const* phases, uint32_t most) {
  int32_t k = 0;
  while (k < count) {
    const int32_t run = count - k < 8 ? count - k : 8;
    const float before = glide->gain;
    most = levelSamplesBaseline(x + k, run, first + k, glide, loop, phases, most);
    k += run;
    if (glide->gain == before) break;
  }
  // A glide that holds gives the same products.
  LevelGlide hold{glide->gain, glide->gain, 0.0f};
  return levelSamplesBaseline(x + k, count - k, first + k, &hold, loop, phases, most);
}
#endif

// Stretch by stretch between wraps, where the index needs no mask.
uint32_t everyOtherBaseline(const float* line, int32_t mask, int32_t start, int32_t count, float* out) {
  uint32_t maxBits = 0;
  for (int32_t t = 0; t < count;) {
    const int32_t at = (start + 2 * t) & mask;
    const int32_t before = (mask + 1 - at + 1) / 2;  // samples until the index wraps
    const int32_t run = before < count - t ? before : count - t;
    const float* from = line + at;
    float* to = out + t;
    for (int32_t k = 0; k < run; ++k) {
      const float v = from[2 * k];
      to[k] = v;
      const uint32_t bits = magnitudeOf(v);
      maxBits = bits > maxBits ? bits : maxBits;
    }
    t += run;
  }
  return maxBits;
}

namespace {

float inverseRoot(simd::Scalar::F d) { return 1.0f / sqrtf(d.v); }
#if defined(__SSE2__)
using SpliceLanes = simd::Sse;
simd::Sse::F inverseRoot(simd::Sse::F d) { return {_mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(d.v))}; }
#elif defined(__aarch64__)
// The same correctly rounded root and division as one lane at a time: the
// leader stays the one the other targets pick.
using SpliceLanes = simd::Neon;
simd::Neon::F inverseRoot(simd::Neon::F d) { return {vdivq_f32(vdupq_n_f32(1.0f), vsqrtq_f32(d.v))}; }
#else
using SpliceLanes = simd::Scalar;
#endif

}  // namespace

int32_t spliceLeaderBaseline(const float* cross, const float* energy, const float* penalty, int32_t first,
                             int32_t last, const SpliceScreen& screen) {
  return spliceLeaderLanes<SpliceLanes>(cross, energy, penalty, first, last, screen,
                                        [](auto d) { return decltype(d){inverseRoot(d)}; });
}

#if defined(__SSE2__) || defined(__aarch64__)
int32_t spliceSurvivorsBaseline(const float* cross, const float* energy, const float* penalty, int32_t from,
                                int32_t to, float threshold, const SpliceScreen& screen, int16_t* out, int32_t n) {
  return spliceSurvivorsLanes<SpliceLanes>(cross, energy, penalty, from, to, threshold, screen, out, n);
}
#else
// The same test one candidate at a time, stopping at the first reason: on
// the float unit a branch costs less than a mask.
int32_t spliceSurvivorsBaseline(const float* cross, const float* energy, const float* penalty, int32_t from,
                                int32_t to, float threshold, const SpliceScreen& screen, int16_t* out, int32_t n) {
  for (int32_t q = from; q < to; ++q) {
    const float t = (threshold - penalty[q]) - screen.margin;
    const float a = cross[q] + screen.radius;
    bool gone = false;
    if (!(screen.tMin > t)) {
      if (0.0f > a) {
        gone = true;
      } else {
        const float e = energy[q] * screen.energyFactor - screen.energyError;
        const float low = e > 0.0f ? e : 0.0f;
        const float d = screen.correlationFloor + screen.refEnergy * (screen.floor + low);
        const float right = (t * t) * d;
        gone = right > (a * a) * screen.k && !(screen.rMin > right);
      }
    }
    if (!gone) out[n++] = static_cast<int16_t>(q);
  }
  return n;
}
#endif

namespace {

constexpr SearchKernels kBaseline{"baseline",          &kBaselineTransforms, crossFloat4Baseline,
                                  slidingCross32Baseline, spliceLeaderBaseline, spliceSurvivorsBaseline,
                                  loopScoreBounds,        correlationBounds,
                                  splitPhasesBaseline,    everyOtherBaseline,  levelRunBaseline};
#if defined(__arm__)
constexpr SearchKernels kNeon{"neon",          &kNeonTransforms, crossFloat4Neon, slidingCross32Neon, spliceLeaderNeon,
                              spliceSurvivorsNeon, loopScoreBounds,
                              correlationBounds, splitPhasesNeon, everyOtherNeon, levelRunNeon};
#elif defined(__aarch64__)
// The baseline's float passes already run in Advanced SIMD vectors; the
// correlation transforms and candidate passes have their own.
constexpr SearchKernels kNeon{"neon",
                              &kNeonTransforms,
                              crossFloat4Baseline,
                              slidingCross32Baseline,
                              spliceLeaderBaseline,
                              spliceSurvivorsBaseline,
                              loopScoreBounds,
                              correlationBounds,
                              splitPhasesBaseline,
                              everyOtherBaseline,
                              levelRunBaseline};
#endif

// Chosen once when the library loads; the processor does not change.
const SearchKernels* chooseKernels() {
#if defined(__x86_64__)
  if (processorHasAvx2()) return &avx2Kernels();
#elif defined(__arm__)
  if (processorHasNeon()) return &neonKernels();
#elif defined(__aarch64__)
  return &neonKernels();
#endif
  return &kBaseline;
}
const SearchKernels* const kChosen = chooseKernels();

}  // namespace

const SearchKernels& baselineKernels() { return kBaseline; }

#if defined(__arm__) || defined(__aarch64__)
const SearchKernels& neonKernels() { return kNeon; }
#endif

const SearchKernels& searchKernels() { return *kChosen; }

}  // namespace kelvane
