// The correlation transforms and candidate passes in NEON, for ARM cores that
// have NEON; on armhf this file alone is compiled for NEON
// (effect/CMakeLists.txt). On ARMv7 the transforms keep the pair layout of
// fft_kernels.h and perform exactly its operations in its order (vld2 and
// vst2 split and merge the pairs), in assembly: the compiler's code for them
// spends a third of its instructions on addresses. NEON's
// multiply-accumulate rounds the product before the add, as the bound
// assumes, and it flushes subnormals to zero, which the bound's flush terms
// cover. On AArch64 they are in assembly too, in the block layout, with
// fewer passes over memory than the template's stages (below); there the
// vector unit keeps subnormals as the float unit does.
#include <arm_neon.h>

#include "effect/search/fft_correlation.h"
#include "effect/search/fft_kernels.h"

namespace kelvane {
namespace {

#if defined(__arm__)

constexpr int32_t N = kCorrelationLength;
constexpr int32_t M = kDecimatedLength;
constexpr int32_t kVectorBytes = 32;  // four (re, im) pairs

// Constants of the radix-3 butterfly, loaded into d2: 1/2 and sqrt(3)/2 in float32.
alignas(8) const float kRadix3Constants[2] = {0.5f, 0.866025403784438646763723f};

// The four-point butterfly of fft_kernels.h on a q8:q9, b q10:q11, c
// q12:q13, d q14:q15 (real:imaginary parts) with the twiddles of j in d0-d2
// (w1, w2, w3 as (re, im)), each output stored through its pointer.
#define KV_RADIX4_FORWARD                          \
  "vadd.f32 q2, q8, q12\n\t"  /* t0 = a + c */     \
  "vadd.f32 q3, q9, q13\n\t"                       \
  "vsub.f32 q12, q8, q12\n\t" /* t1 = a - c */     \
  "vsub.f32 q13, q9, q13\n\t"                      \
  "vadd.f32 q4, q10, q14\n\t" /* t2 = b + d */     \
  "vadd.f32 q5, q11, q15\n\t"                      \
  "vsub.f32 q14, q10, q14\n\t" /* t3 = b - d */    \
  "vsub.f32 q15, q11, q15\n\t"                     \
  "vadd.f32 q8, q2, q4\n\t" /* y0 = t0 + t2 */     \
  "vadd.f32 q9, q3, q5\n\t"                        \
  "vst2.32 {d16-d19}, [%[a]]!\n\t"                 \
  "vsub.f32 q2, q2, q4\n\t" /* t0 - t2 */          \
  "vsub.f32 q3, q3, q5\n\t"                        \
  "vmul.f32 q4, q2, d1[0]\n\t" /* times w2 */      \
  "vmls.f32 q4, q3, d1[1]\n\t"                     \
  "vmul.f32 q5, q2, d1[1]\n\t"                     \
  "vmla.f32 q5, q3, d1[0]\n\t"                     \
  "vst2.32 {d8-d11}, [%[c]]!\n\t"                  \
  "vadd.f32 q2, q12, q15\n\t" /* t1 - i t3 */      \
  "vsub.f32 q3, q13, q14\n\t"                      \
  "vsub.f32 q12, q12, q15\n\t" /* t1 + i t3 */     \
  "vadd.f32 q13, q13, q14\n\t"                     \
  "vmul.f32 q4, q2, d0[0]\n\t" /* times w1 */      \
  "vmls.f32 q4, q3, d0[1]\n\t"                     \
  "vmul.f32 q5, q2, d0[1]\n\t"                     \
  "vmla.f32 q5, q3, d0[0]\n\t"                     \
  "vst2.32 {d8-d11}, [%[b]]!\n\t"                  \
  "vmul.f32 q6, q12, d2[0]\n\t" /* times w3 */     \
  "vmls.f32 q6, q13, d2[1]\n\t"                    \
  "vmul.f32 q7, q12, d2[1]\n\t"                    \
  "vmla.f32 q7, q13, d2[0]\n\t"                    \
  "vst2.32 {d12-d15}, [%[d]]!\n\t"

// Its adjoint: b, c, d times the conjugate twiddles, then the adjoint butterfly.
#define KV_RADIX4_ADJOINT                            \
  "vmul.f32 q2, q10, d0[0]\n\t" /* m1 = b conj(w1) */ \
  "vmla.f32 q2, q11, d0[1]\n\t"                      \
  "vmul.f32 q3, q11, d0[0]\n\t"                      \
  "vmls.f32 q3, q10, d0[1]\n\t"                      \
  "vmul.f32 q4, q12, d1[0]\n\t" /* m2 = c conj(w2) */ \
  "vmla.f32 q4, q13, d1[1]\n\t"                      \
  "vmul.f32 q5, q13, d1[0]\n\t"                      \
  "vmls.f32 q5, q12, d1[1]\n\t"                      \
  "vmul.f32 q6, q14, d2[0]\n\t" /* m3 = d conj(w3) */ \
  "vmla.f32 q6, q15, d2[1]\n\t"                      \
  "vmul.f32 q7, q15, d2[0]\n\t"                      \
  "vmls.f32 q7, q14, d2[1]\n\t"                      \
  "vadd.f32 q10, q8, q4\n\t" /* t0 = a + m2 */       \
  "vadd.f32 q11, q9, q5\n\t"                         \
  "vsub.f32 q8, q8, q4\n\t" /* t2 = a - m2 */        \
  "vsub.f32 q9, q9, q5\n\t"                          \
  "vadd.f32 q12, q2, q6\n\t" /* t1 = m1 + m3 */      \
  "vadd.f32 q13, q3, q7\n\t"                         \
  "vsub.f32 q2, q2, q6\n\t" /* t3 = m1 - m3 */       \
  "vsub.f32 q3, q3, q7\n\t"                          \
  "vadd.f32 q4, q10, q12\n\t" /* y0 = t0 + t1 */     \
  "vadd.f32 q5, q11, q13\n\t"                        \
  "vst2.32 {d8-d11}, [%[a]]!\n\t"                    \
  "vsub.f32 q10, q10, q12\n\t" /* y2 = t0 - t1 */    \
  "vsub.f32 q11, q11, q13\n\t"                       \
  "vst2.32 {d20-d23}, [%[c]]!\n\t"                   \
  "vsub.f32 q6, q8, q3\n\t" /* y1 = t2 + i t3 */     \
  "vadd.f32 q7, q9, q2\n\t"                          \
  "vst2.32 {d12-d15}, [%[b]]!\n\t"                   \
  "vadd.f32 q8, q8, q3\n\t" /* y3 = t2 - i t3 */     \
  "vsub.f32 q9, q9, q2\n\t"                          \
  "vst2.32 {d16-d19}, [%[d]]!\n\t"

// The three-point butterfly on a q8:q9 and b, c in the registers named,
// with d2 = (1/2, sqrt(3)/2): y0 into q12:q13, m - i e into q4:q5, m + i e
// into q6:q7 (b and c may be q4-q7, or q10-q13).
#define KV_RADIX3_CORE(B_RE, B_IM, C_RE, C_IM)           \
  "vadd.f32 q2, " B_RE ", " C_RE "\n\t" /* t = b + c */ \
  "vadd.f32 q3, " B_IM ", " C_IM "\n\t"                 \
  "vsub.f32 q10, " B_RE ", " C_RE "\n\t" /* b - c */    \
  "vsub.f32 q11, " B_IM ", " C_IM "\n\t"                \
  "vmul.f32 q10, q10, d2[1]\n\t" /* e = k (b - c) */    \
  "vmul.f32 q11, q11, d2[1]\n\t"                        \
  "vadd.f32 q12, q8, q2\n\t" /* y0 = a + t */           \
  "vadd.f32 q13, q9, q3\n\t"                            \
  "vmls.f32 q8, q2, d2[0]\n\t" /* m = a - t/2 */        \
  "vmls.f32 q9, q3, d2[0]\n\t"                          \
  "vadd.f32 q4, q8, q11\n\t" /* m - i e */              \
  "vsub.f32 q5, q9, q10\n\t"                            \
  "vsub.f32 q6, q8, q11\n\t" /* m + i e */              \
  "vadd.f32 q7, q9, q10\n\t"
#define KV_RADIX3_IN_PLACE KV_RADIX3_CORE("q10", "q11", "q12", "q13")

#define KV_CLOBBERS                                                                                            \
  "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14", \
      "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29",   \
      "d30", "d31"

// A radix-4 stage inside the quarters: `blocks` blocks of four spans of h
// vectors, twiddles (6 floats) per j; forward or adjoint.
template <bool kAdjoint>
void quarterRadix4(float* x, const float* tw, int32_t blocks, int32_t h) {
  float* a = x;
  for (int32_t block = 0; block < blocks; ++block) {
    float* b = a + 8 * h;
    float* c = b + 8 * h;
    float* d = c + 8 * h;
    const float* t = tw;
    int32_t j = h;
    if (kAdjoint) {
      asm volatile(
          "1:\n\t"
          "vld2.32 {d16-d19}, [%[a]]\n\t"
          "vld2.32 {d20-d23}, [%[b]]\n\t"
          "vld2.32 {d24-d27}, [%[c]]\n\t"
          "vld2.32 {d28-d31}, [%[d]]\n\t"
          "vld1.32 {d0-d2}, [%[t]]!\n\t" KV_RADIX4_ADJOINT
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [t] "+r"(t), [j] "+r"(j)
          :
          : KV_CLOBBERS);
    } else {
      asm volatile(
          "1:\n\t"
          "vld2.32 {d16-d19}, [%[a]]\n\t"
          "vld2.32 {d20-d23}, [%[b]]\n\t"
          "vld2.32 {d24-d27}, [%[c]]\n\t"
          "vld2.32 {d28-d31}, [%[d]]\n\t"
          "vld1.32 {d0-d2}, [%[t]]!\n\t" KV_RADIX4_FORWARD
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [t] "+r"(t), [j] "+r"(j)
          :
          : KV_CLOBBERS);
    }
    a = d;
  }
}

// A radix-3 stage inside the quarters with twiddles (4 floats per j).
template <bool kAdjoint>
void quarterRadix3(float* x, const float* tw, int32_t blocks, int32_t h) {
  float* a = x;
  for (int32_t block = 0; block < blocks; ++block) {
    float* b = a + 8 * h;
    float* c = b + 8 * h;
    const float* t = tw;
    int32_t j = h;
    if (kAdjoint) {
      // b, c times the conjugate twiddles, then the adjoint butterfly: y1 =
      // m + i e at b, y2 = m - i e at c.
      asm volatile(
          "vld1.32 {d2}, [%[k]]\n\t"
          "1:\n\t"
          "vld2.32 {d16-d19}, [%[a]]\n\t"
          "vld2.32 {d20-d23}, [%[b]]\n\t"
          "vld2.32 {d24-d27}, [%[c]]\n\t"
          "vld1.32 {d0-d1}, [%[t]]!\n\t"
          "vmul.f32 q4, q10, d0[0]\n\t" /* b conj(w1) */
          "vmla.f32 q4, q11, d0[1]\n\t"
          "vmul.f32 q5, q11, d0[0]\n\t"
          "vmls.f32 q5, q10, d0[1]\n\t"
          "vmul.f32 q6, q12, d1[0]\n\t" /* c conj(w2) */
          "vmla.f32 q6, q13, d1[1]\n\t"
          "vmul.f32 q7, q13, d1[0]\n\t"
          "vmls.f32 q7, q12, d1[1]\n\t" KV_RADIX3_CORE("q4", "q5", "q6", "q7")
          "vst2.32 {d24-d27}, [%[a]]!\n\t"
          "vst2.32 {d12-d15}, [%[b]]!\n\t"
          "vst2.32 {d8-d11}, [%[c]]!\n\t"
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+&r"(a), [b] "+&r"(b), [c] "+&r"(c), [t] "+&r"(t), [j] "+&r"(j)
          : [k] "r"(kRadix3Constants)
          : KV_CLOBBERS);
    } else {
      asm volatile(
          "vld1.32 {d2}, [%[k]]\n\t"
          "1:\n\t"
          "vld2.32 {d16-d19}, [%[a]]\n\t"
          "vld2.32 {d20-d23}, [%[b]]\n\t"
          "vld2.32 {d24-d27}, [%[c]]\n\t"
          "vld1.32 {d0-d1}, [%[t]]!\n\t" KV_RADIX3_IN_PLACE
          "vst2.32 {d24-d27}, [%[a]]!\n\t"
          "vmul.f32 q8, q4, d0[0]\n\t" /* times w1 */
          "vmls.f32 q8, q5, d0[1]\n\t"
          "vmul.f32 q9, q4, d0[1]\n\t"
          "vmla.f32 q9, q5, d0[0]\n\t"
          "vst2.32 {d16-d19}, [%[b]]!\n\t"
          "vmul.f32 q10, q6, d1[0]\n\t" /* times w2 */
          "vmls.f32 q10, q7, d1[1]\n\t"
          "vmul.f32 q11, q6, d1[1]\n\t"
          "vmla.f32 q11, q7, d1[0]\n\t"
          "vst2.32 {d20-d23}, [%[c]]!\n\t"
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+&r"(a), [b] "+&r"(b), [c] "+&r"(c), [t] "+&r"(t), [j] "+&r"(j)
          : [k] "r"(kRadix3Constants)
          : KV_CLOBBERS);
    }
    a = c;
  }
}

// The radix-3 stage of span 1 (no twiddles): `count` triples of vectors side
// by side; the adjoint stores m + i e second and m - i e third.
template <bool kAdjoint>
void quarterRadix3Last(float* x, int32_t count) {
  const float* in = x;
  float* out = x;
  if (kAdjoint) {
    asm volatile(
        "vld1.32 {d2}, [%[k]]\n\t"
        "1:\n\t"
        "vld2.32 {d16-d19}, [%[in]]!\n\t"
        "vld2.32 {d20-d23}, [%[in]]!\n\t"
        "vld2.32 {d24-d27}, [%[in]]!\n\t" KV_RADIX3_IN_PLACE
        "vst2.32 {d24-d27}, [%[out]]!\n\t"
        "vst2.32 {d12-d15}, [%[out]]!\n\t"
        "vst2.32 {d8-d11}, [%[out]]!\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [in] "+&r"(in), [out] "+&r"(out), [n] "+&r"(count)
        : [k] "r"(kRadix3Constants)
        : KV_CLOBBERS);
  } else {
    asm volatile(
        "vld1.32 {d2}, [%[k]]\n\t"
        "1:\n\t"
        "vld2.32 {d16-d19}, [%[in]]!\n\t"
        "vld2.32 {d20-d23}, [%[in]]!\n\t"
        "vld2.32 {d24-d27}, [%[in]]!\n\t" KV_RADIX3_IN_PLACE
        "vst2.32 {d24-d27}, [%[out]]!\n\t"
        "vst2.32 {d8-d11}, [%[out]]!\n\t"
        "vst2.32 {d12-d15}, [%[out]]!\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [in] "+&r"(in), [out] "+&r"(out), [n] "+&r"(count)
        : [k] "r"(kRadix3Constants)
        : KV_CLOBBERS);
  }
}

// Transposes of the four real parts in q8, q10, q12, q14 and of the four
// imaginary parts in q9, q11, q13, q15.
#define KV_TRANSPOSE_PAIRS          \
  "vtrn.32 q8, q10\n\t"             \
  "vtrn.32 q12, q14\n\t"            \
  "vswp d17, d24\n\t"               \
  "vswp d21, d28\n\t"               \
  "vtrn.32 q9, q11\n\t"             \
  "vtrn.32 q13, q15\n\t"            \
  "vswp d19, d26\n\t"               \
  "vswp d23, d30\n\t"

// Stage 1 of the forward transform: four values of j a step from the plain
// arrays, lane-by-lane twiddles (24 floats per step, pairs of four), the
// results transposed into four sliced vectors.
void forwardFirstNeon(const float* re, const float* im, const float* tw, float* out) {
  constexpr int32_t kQuarterBytes = 4 * N / 4;
  const int32_t step = kQuarterBytes;
  const int32_t back = 3 * kQuarterBytes - 16;
  int32_t n = N / 16;
  asm volatile(
      "1:\n\t"
      "vld1.32 {d16-d17}, [%[re]], %[step]\n\t"
      "vld1.32 {d20-d21}, [%[re]], %[step]\n\t"
      "vld1.32 {d24-d25}, [%[re]], %[step]\n\t"
      "vld1.32 {d28-d29}, [%[re]]\n\t"
      "sub %[re], %[re], %[back]\n\t"
      "vld1.32 {d18-d19}, [%[im]], %[step]\n\t"
      "vld1.32 {d22-d23}, [%[im]], %[step]\n\t"
      "vld1.32 {d26-d27}, [%[im]], %[step]\n\t"
      "vld1.32 {d30-d31}, [%[im]]\n\t"
      "sub %[im], %[im], %[back]\n\t"
      "vadd.f32 q2, q8, q12\n\t"  /* t0 = a + c */
      "vadd.f32 q3, q9, q13\n\t"
      "vsub.f32 q12, q8, q12\n\t" /* t1 = a - c */
      "vsub.f32 q13, q9, q13\n\t"
      "vadd.f32 q4, q10, q14\n\t" /* t2 = b + d */
      "vadd.f32 q5, q11, q15\n\t"
      "vsub.f32 q14, q10, q14\n\t" /* t3 = b - d */
      "vsub.f32 q15, q11, q15\n\t"
      "vadd.f32 q8, q2, q4\n\t" /* y0 = t0 + t2 */
      "vadd.f32 q9, q3, q5\n\t"
      "vsub.f32 q2, q2, q4\n\t" /* t0 - t2 */
      "vsub.f32 q3, q3, q5\n\t"
      "vadd.f32 q4, q12, q15\n\t" /* t1 - i t3 */
      "vsub.f32 q5, q13, q14\n\t"
      "vsub.f32 q6, q12, q15\n\t" /* t1 + i t3 */
      "vadd.f32 q7, q13, q14\n\t"
      "vld2.32 {d0-d3}, [%[t]]!\n\t"
      "vmul.f32 q10, q4, q0\n\t" /* y1 = (t1 - i t3) w1 */
      "vmls.f32 q10, q5, q1\n\t"
      "vmul.f32 q11, q4, q1\n\t"
      "vmla.f32 q11, q5, q0\n\t"
      "vld2.32 {d0-d3}, [%[t]]!\n\t"
      "vmul.f32 q12, q2, q0\n\t" /* y2 = (t0 - t2) w2 */
      "vmls.f32 q12, q3, q1\n\t"
      "vmul.f32 q13, q2, q1\n\t"
      "vmla.f32 q13, q3, q0\n\t"
      "vld2.32 {d0-d3}, [%[t]]!\n\t"
      "vmul.f32 q14, q6, q0\n\t" /* y3 = (t1 + i t3) w3 */
      "vmls.f32 q14, q7, q1\n\t"
      "vmul.f32 q15, q6, q1\n\t"
      "vmla.f32 q15, q7, q0\n\t" KV_TRANSPOSE_PAIRS
      "vst2.32 {d16-d19}, [%[out]]!\n\t"
      "vst2.32 {d20-d23}, [%[out]]!\n\t"
      "vst2.32 {d24-d27}, [%[out]]!\n\t"
      "vst2.32 {d28-d31}, [%[out]]!\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [re] "+&r"(re), [im] "+&r"(im), [t] "+&r"(tw), [out] "+&r"(out), [n] "+&r"(n)
      : [step] "r"(step), [back] "r"(back)
      : KV_CLOBBERS);
}

// The inverses' last stage: four values of j a step, the sliced vectors
// transposed into one register per quarter, conjugate lane-by-lane twiddles,
// the adjoint butterfly; outputs j and j + M/4 of every step, j + M/2 of the
// first `third` steps, none from 3M/4 on (the lags needed stay below).
void inverseLastNeon(const float* x, const float* tw, int32_t third, float* re, float* im) {
  float* re0 = re;
  float* im0 = im;
  float* re1 = re + M / 4;
  float* im1 = im + M / 4;
  float* re2 = re + M / 2;
  float* im2 = im + M / 2;
  int32_t steps = M / 16;
  asm volatile(
      "1:\n\t"
      "vld2.32 {d16-d19}, [%[x]]!\n\t"
      "vld2.32 {d20-d23}, [%[x]]!\n\t"
      "vld2.32 {d24-d27}, [%[x]]!\n\t"
      "vld2.32 {d28-d31}, [%[x]]!\n\t" KV_TRANSPOSE_PAIRS
      "vld2.32 {d0-d3}, [%[t]]!\n\t"
      "vmul.f32 q2, q10, q0\n\t" /* m1 = B conj(w1) */
      "vmla.f32 q2, q11, q1\n\t"
      "vmul.f32 q3, q11, q0\n\t"
      "vmls.f32 q3, q10, q1\n\t"
      "vld2.32 {d0-d3}, [%[t]]!\n\t"
      "vmul.f32 q4, q12, q0\n\t" /* m2 = C conj(w2) */
      "vmla.f32 q4, q13, q1\n\t"
      "vmul.f32 q5, q13, q0\n\t"
      "vmls.f32 q5, q12, q1\n\t"
      "vld2.32 {d0-d3}, [%[t]]!\n\t"
      "vmul.f32 q6, q14, q0\n\t" /* m3 = D conj(w3) */
      "vmla.f32 q6, q15, q1\n\t"
      "vmul.f32 q7, q15, q0\n\t"
      "vmls.f32 q7, q14, q1\n\t"
      "vadd.f32 q10, q8, q4\n\t" /* t0 = A + m2 */
      "vadd.f32 q11, q9, q5\n\t"
      "vsub.f32 q8, q8, q4\n\t" /* t2 = A - m2 */
      "vsub.f32 q9, q9, q5\n\t"
      "vadd.f32 q12, q2, q6\n\t" /* t1 = m1 + m3 */
      "vadd.f32 q13, q3, q7\n\t"
      "vsub.f32 q2, q2, q6\n\t" /* t3 = m1 - m3 */
      "vsub.f32 q3, q3, q7\n\t"
      "vadd.f32 q4, q10, q12\n\t" /* y0 = t0 + t1 */
      "vadd.f32 q5, q11, q13\n\t"
      "vst1.32 {d8-d9}, [%[re0]]!\n\t"
      "vst1.32 {d10-d11}, [%[im0]]!\n\t"
      "vsub.f32 q6, q8, q3\n\t" /* y1 = t2 + i t3 */
      "vadd.f32 q7, q9, q2\n\t"
      "vst1.32 {d12-d13}, [%[re1]]!\n\t"
      "vst1.32 {d14-d15}, [%[im1]]!\n\t"
      "cmp %[third], #0\n\t"
      "beq 2f\n\t"
      "vsub.f32 q10, q10, q12\n\t" /* y2 = t0 - t1 */
      "vsub.f32 q11, q11, q13\n\t"
      "vst1.32 {d20-d21}, [%[re2]]!\n\t"
      "vst1.32 {d22-d23}, [%[im2]]!\n\t"
      "sub %[third], %[third], #1\n\t"
      "2:\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [x] "+r"(x), [t] "+r"(tw), [re0] "+r"(re0), [im0] "+r"(im0), [re1] "+r"(re1), [im1] "+r"(im1),
        [re2] "+r"(re2), [im2] "+r"(im2), [third] "+r"(third), [n] "+r"(steps)
      :
      : KV_CLOBBERS);
}

// The decimation for c = 0: the sum of each triple, y0 of the butterfly.
void decimateSumNeon(const float* x, float* out) {
  int32_t n = M / 4;
  asm volatile(
      "1:\n\t"
      "vld2.32 {d16-d19}, [%[x]]!\n\t"
      "vld2.32 {d20-d23}, [%[x]]!\n\t"
      "vld2.32 {d24-d27}, [%[x]]!\n\t"
      "vadd.f32 q2, q10, q12\n\t"
      "vadd.f32 q3, q11, q13\n\t"
      "vadd.f32 q12, q8, q2\n\t"
      "vadd.f32 q13, q9, q3\n\t"
      "vst2.32 {d24-d27}, [%[out]]!\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [x] "+r"(x), [out] "+r"(out), [n] "+r"(n)
      :
      : KV_CLOBBERS);
}

// The decimation for c = 1 or 2: the adjoint butterfly's m + i e or m - i e
// of each triple, times conj(w^(c f)) lane by lane.
template <int32_t kBranch>
void decimateBranchNeon(const float* x, const float* tw, float* out) {
  int32_t n = M / 4;
  if (kBranch == 1) {
    asm volatile(
        "vld1.32 {d2}, [%[k]]\n\t"
        "1:\n\t"
        "vld2.32 {d16-d19}, [%[x]]!\n\t"
        "vld2.32 {d20-d23}, [%[x]]!\n\t"
        "vld2.32 {d24-d27}, [%[x]]!\n\t" KV_RADIX3_IN_PLACE
        "vld2.32 {d28-d31}, [%[t]]!\n\t"
        "vmul.f32 q8, q6, q14\n\t" /* (m + i e) conj(w) */
        "vmla.f32 q8, q7, q15\n\t"
        "vmul.f32 q9, q7, q14\n\t"
        "vmls.f32 q9, q6, q15\n\t"
        "vst2.32 {d16-d19}, [%[out]]!\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [x] "+&r"(x), [t] "+&r"(tw), [out] "+&r"(out), [n] "+&r"(n)
        : [k] "r"(kRadix3Constants)
        : KV_CLOBBERS);
  } else {
    asm volatile(
        "vld1.32 {d2}, [%[k]]\n\t"
        "1:\n\t"
        "vld2.32 {d16-d19}, [%[x]]!\n\t"
        "vld2.32 {d20-d23}, [%[x]]!\n\t"
        "vld2.32 {d24-d27}, [%[x]]!\n\t" KV_RADIX3_IN_PLACE
        "vld2.32 {d28-d31}, [%[t]]!\n\t"
        "vmul.f32 q8, q4, q14\n\t" /* (m - i e) conj(w) */
        "vmla.f32 q8, q5, q15\n\t"
        "vmul.f32 q9, q5, q14\n\t"
        "vmls.f32 q9, q4, q15\n\t"
        "vst2.32 {d16-d19}, [%[out]]!\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [x] "+&r"(x), [t] "+&r"(tw), [out] "+&r"(out), [n] "+&r"(n)
        : [k] "r"(kRadix3Constants)
        : KV_CLOBBERS);
  }
}

// The products pass. Frequency -f of lane l != 0 of vector x sits in lane 4 -
// l of vector N/4 - 1 - x (every digit of the position complemented), so
// that vector, walked backwards, gives lanes 1-3 of conj's partner with its
// lanes reversed; lane 0's partner comes from the table.
void productsNeon(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  const int32_t* partner = fftTables().partner(FftLayout::kPairsByFour);
  const float* mirror = w + 8 * (N / 4 - 1);
  const float* wp = w;
  const int32_t back = -kVectorBytes;
  int32_t n = N / 4;
  asm volatile(
      "1:\n\t"
      "ldr r12, [%[partner]], #16\n\t"
      "add r12, %[w], r12, lsl #2\n\t"
      "vld2.32 {d1[1], d3[1]}, [r12]\n\t" /* lane 0's partner into lane 3 of q0:q1 */
      "vld2.32 {d20-d23}, [%[mirror]], %[back]\n\t"
      "vld2.32 {d16-d19}, [%[wp]]!\n\t"
      "vrev64.32 q10, q10\n\t"
      "vrev64.32 q11, q11\n\t"
      "vswp d20, d21\n\t"
      "vswp d22, d23\n\t"
      "vext.32 q10, q0, q10, #3\n\t" /* W(-f): (lane 0's, mirror 3, 2, 1) */
      "vext.32 q11, q1, q11, #3\n\t"
      "vadd.f32 q12, q8, q10\n\t" /* S_A = W + conj(W(-f)) */
      "vsub.f32 q13, q9, q11\n\t"
      "vadd.f32 q14, q9, q11\n\t" /* S_B = -i (W - conj(W(-f))) */
      "vsub.f32 q15, q10, q8\n\t"
      "vld2.32 {d16-d19}, [%[z0]]\n\t"
      "vld2.32 {d20-d23}, [%[z1]]\n\t"
      "vmul.f32 q0, q8, q12\n\t" /* Z0 conj(S_A) */
      "vmla.f32 q0, q9, q13\n\t"
      "vmul.f32 q1, q9, q12\n\t"
      "vmls.f32 q1, q8, q13\n\t"
      "vst2.32 {d0-d3}, [%[z0]]!\n\t"
      "vmul.f32 q2, q10, q12\n\t" /* Z1 conj(S_A) */
      "vmla.f32 q2, q11, q13\n\t"
      "vmul.f32 q3, q11, q12\n\t"
      "vmls.f32 q3, q10, q13\n\t"
      "vst2.32 {d4-d7}, [%[z1]]!\n\t"
      "vmul.f32 q4, q8, q14\n\t" /* Z0 conj(S_B) */
      "vmla.f32 q4, q9, q15\n\t"
      "vmul.f32 q5, q9, q14\n\t"
      "vmls.f32 q5, q8, q15\n\t"
      "vst2.32 {d8-d11}, [%[pb0]]!\n\t"
      "vmul.f32 q6, q10, q14\n\t" /* Z1 conj(S_B) */
      "vmla.f32 q6, q11, q15\n\t"
      "vmul.f32 q7, q11, q14\n\t"
      "vmls.f32 q7, q10, q15\n\t"
      "vst2.32 {d12-d15}, [%[pb1]]!\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [z0] "+&r"(z0), [z1] "+&r"(z1), [wp] "+&r"(wp), [mirror] "+&r"(mirror), [pb0] "+&r"(pb0), [pb1] "+&r"(pb1),
        [partner] "+&r"(partner), [n] "+&r"(n)
      : [w] "r"(w), [back] "r"(back)
      : KV_CLOBBERS, "r12");
}

void forwardNeon(const float* re, const float* im, float* spectrum) {
  const FftTables& tables = fftTables();
  forwardFirstNeon(re, im, tables.forwardFirst(FftLayout::kPairsByFour), spectrum);
  // Inside the quarters of N / 4: radix 4, 4, 3, 3, 3 at spans 108, 27, 9, 3, 1.
  static_assert(kForwardRadix[0] == 4 && kForwardRadix[1] == 4 && kForwardRadix[2] == 3 &&
                    kForwardRadix[3] == 3 && kForwardRadix[4] == 3,
                "the stages this code runs");
  constexpr int32_t q = N / 4;
  quarterRadix4<false>(spectrum, tables.forwardStage(0), q / (4 * kForwardSpan[0]), kForwardSpan[0]);
  quarterRadix4<false>(spectrum, tables.forwardStage(1), q / (4 * kForwardSpan[1]), kForwardSpan[1]);
  quarterRadix3<false>(spectrum, tables.forwardStage(2), q / (3 * kForwardSpan[2]), kForwardSpan[2]);
  quarterRadix3<false>(spectrum, tables.forwardStage(3), q / (3 * kForwardSpan[3]), kForwardSpan[3]);
  quarterRadix3Last<false>(spectrum, q / 3);
}

void inverseNeon(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im) {
  const FftTables& tables = fftTables();
  constexpr int32_t q = M / 4;
  if (c == 0) {
    decimateSumNeon(spectrum, work);
  } else if (c == 1) {
    decimateBranchNeon<1>(spectrum, tables.decimation(FftLayout::kPairs, 1), work);
  } else {
    decimateBranchNeon<2>(spectrum, tables.decimation(FftLayout::kPairs, 2), work);
  }
  static_assert(kDecimatedSpan[3] == 1, "the adjoint of the last stage comes first");
  quarterRadix3Last<true>(work, q / 3);
  quarterRadix3<true>(work, tables.decimatedStage(2), q / (3 * kDecimatedSpan[2]), kDecimatedSpan[2]);
  quarterRadix4<true>(work, tables.decimatedStage(1), q / (4 * kDecimatedSpan[1]), kDecimatedSpan[1]);
  quarterRadix4<true>(work, tables.decimatedStage(0), q / (4 * kDecimatedSpan[0]), kDecimatedSpan[0]);
  // Outputs j + M/2 for j < `third` steps of four; none from 3M/4 on.
  const int32_t third = needed > M / 2 ? (needed - M / 2 + 3) / 4 : 0;
  inverseLastNeon(work, tables.decimatedFirst(FftLayout::kPairsByFour), third, re, im);
}

#endif

// The candidate passes on this wrapper. A multiply and an add stay two
// operations: AArch64's vmlaq_f32 is one such pair, and with
// -ffp-contract=off the compiler never fuses them.
struct NeonLanes {
  static constexpr int32_t kWidth = 4;
  float32x4_t v;
  static NeonLanes load(const float* p) { return {vld1q_f32(p)}; }
  static NeonLanes broadcast(const float* p) { return {vld1q_dup_f32(p)}; }
  static void store(float* p, NeonLanes a) { vst1q_f32(p, a.v); }
  static NeonLanes mla(NeonLanes acc, NeonLanes a, NeonLanes b) { return {vmlaq_f32(acc.v, a.v, b.v)}; }
  static NeonLanes mls(NeonLanes acc, NeonLanes a, NeonLanes b) { return {vmlsq_f32(acc.v, a.v, b.v)}; }
  static NeonLanes abs(NeonLanes a) { return {vabsq_f32(a.v)}; }
#if defined(__aarch64__)
  static NeonLanes divide(NeonLanes a, NeonLanes b) { return {vdivq_f32(a.v, b.v)}; }
  static uint32x4_t greater(NeonLanes a, NeonLanes b) { return vcgtq_f32(a.v, b.v); }
  static bool anyNotLess(NeonLanes a, NeonLanes b) { return vminvq_u32(vcltq_f32(a.v, b.v)) == 0; }
#else
  // Two Newton steps from the estimate: the leader pass only needs a good guess.
  static NeonLanes divide(NeonLanes a, NeonLanes b) {
    float32x4_t r = vrecpeq_f32(b.v);
    r = vmulq_f32(r, vrecpsq_f32(b.v, r));
    r = vmulq_f32(r, vrecpsq_f32(b.v, r));
    return {vmulq_f32(a.v, r)};
  }
  // The compiler writes vcgtq_f32 as a generic comparison, which it keeps
  // off NEON without fast math: the instruction itself.
  static uint32x4_t greater(NeonLanes a, NeonLanes b) {
    uint32x4_t m;
    asm("vcgt.f32 %q0, %q1, %q2" : "=w"(m) : "w"(a.v), "w"(b.v));
    return m;
  }
  static bool anyNotLess(NeonLanes a, NeonLanes b) {
    const uint32x4_t less = greater(b, a);
    const uint32x2_t both = vand_u32(vget_low_u32(less), vget_high_u32(less));
    return (vget_lane_u32(both, 0) & vget_lane_u32(both, 1)) == 0;
  }
#endif
  static NeonLanes select(uint32x4_t m, NeonLanes a, NeonLanes b) { return {vbslq_f32(m, a.v, b.v)}; }
  friend NeonLanes operator+(NeonLanes a, NeonLanes b) { return {vaddq_f32(a.v, b.v)}; }
  friend NeonLanes operator-(NeonLanes a, NeonLanes b) { return {vsubq_f32(a.v, b.v)}; }
  friend NeonLanes operator*(NeonLanes a, NeonLanes b) { return {vmulq_f32(a.v, b.v)}; }
};
using NeonCandidates = CandidateKernels<NeonLanes>;

#if defined(__aarch64__)
// The transforms in AArch64 assembly, in the block layout of fft_kernels.h
// with exactly its operations in its order: a vector's four real parts and
// four imaginary parts are one ldp/stp of two registers, the twiddles of a
// stage inside the quarters are taken by lane (fmul by element), and the
// first and last stages transpose through ld4/st4 of single lanes instead of
// permutes. Every multiply and add is its own instruction (fmul, then fadd
// or fsub): AArch64's fmla and fmls would fuse them.
constexpr int32_t N = kCorrelationLength;
constexpr int32_t M = kDecimatedLength;
// The bytes from one sliced vector to the next.
constexpr int64_t kVectorBytes = 32;

// 1/2 and sqrt(3)/2 in float32, for the radix-3 butterfly.
alignas(16) const float kRadix3Constants[4] = {0.5f, 0.866025403784438646763723f, 0.0f, 0.0f};

#define KV_ADD(d, a, b) "fadd " d ".4s, " a ".4s, " b ".4s\n\t"
#define KV_SUB(d, a, b) "fsub " d ".4s, " a ".4s, " b ".4s\n\t"
#define KV_MUL(d, a, w) "fmul " d ".4s, " a ".4s, " w "\n\t"
// d = a w and d = a conj(w), w = (wr, wi) given as fmul operands (a vector
// "vN.4s" or a lane "vN.s[k]"), each product rounded before its add as in
// fft_kernels.h; dr, di and t differ from ar and ai.
#define KV_CMUL(dr, di, ar, ai, wr, wi, t) \
  KV_MUL(dr, ar, wr) KV_MUL(t, ai, wi) KV_SUB(dr, dr, t) KV_MUL(di, ar, wi) KV_MUL(t, ai, wr) KV_ADD(di, di, t)
#define KV_CMULC(dr, di, ar, ai, wr, wi, t) \
  KV_MUL(dr, ar, wr) KV_MUL(t, ai, wi) KV_ADD(dr, dr, t) KV_MUL(di, ai, wr) KV_MUL(t, ar, wi) KV_SUB(di, di, t)

#define KV_CLOBBERS                                                                                          \
  "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13",   \
      "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", \
      "v29", "v30", "v31"

// The four-point butterfly on a v16:v17, b v18:v19, c v20:v21, d v22:v23
// (real:imaginary parts), then b, c, d times w1, w2, w3 (lanes of v0-v2),
// each output stored through its pointer.
#define KV_RADIX4_FORWARD(W1R, W1I, W2R, W2I, W3R, W3I)                         \
  KV_ADD("v24", "v16", "v20") KV_ADD("v25", "v17", "v21") /* t0 = a + c */      \
  KV_SUB("v26", "v16", "v20") KV_SUB("v27", "v17", "v21") /* t1 = a - c */      \
  KV_ADD("v28", "v18", "v22") KV_ADD("v29", "v19", "v23") /* t2 = b + d */      \
  KV_SUB("v30", "v18", "v22") KV_SUB("v31", "v19", "v23") /* t3 = b - d */      \
  KV_ADD("v16", "v24", "v28") KV_ADD("v17", "v25", "v29") /* y0 = t0 + t2 */    \
  "stp q16, q17, [%[a]], #32\n\t"                                               \
  KV_SUB("v18", "v24", "v28") KV_SUB("v19", "v25", "v29") /* y2 = t0 - t2 */    \
  KV_ADD("v20", "v26", "v31") KV_SUB("v21", "v27", "v30") /* y1 = t1 - i t3 */  \
  KV_SUB("v22", "v26", "v31") KV_ADD("v23", "v27", "v30") /* y3 = t1 + i t3 */  \
  KV_CMUL("v24", "v25", "v20", "v21", W1R, W1I, "v26")                          \
  "stp q24, q25, [%[b]], #32\n\t"                                               \
  KV_CMUL("v28", "v29", "v18", "v19", W2R, W2I, "v27")                          \
  "stp q28, q29, [%[c]], #32\n\t"                                               \
  KV_CMUL("v30", "v31", "v22", "v23", W3R, W3I, "v26")                          \
  "stp q30, q31, [%[d]], #32\n\t"

// Its adjoint: b, c, d times the conjugate twiddles, then the adjoint butterfly.
#define KV_RADIX4_ADJOINT(W1R, W1I, W2R, W2I, W3R, W3I)                         \
  KV_CMULC("v24", "v25", "v18", "v19", W1R, W1I, "v30") /* m1 */                \
  KV_CMULC("v26", "v27", "v20", "v21", W2R, W2I, "v31") /* m2 */                \
  KV_CMULC("v28", "v29", "v22", "v23", W3R, W3I, "v30") /* m3 */                \
  KV_ADD("v18", "v16", "v26") KV_ADD("v19", "v17", "v27") /* t0 = a + m2 */     \
  KV_SUB("v16", "v16", "v26") KV_SUB("v17", "v17", "v27") /* t2 = a - m2 */     \
  KV_ADD("v20", "v24", "v28") KV_ADD("v21", "v25", "v29") /* t1 = m1 + m3 */    \
  KV_SUB("v22", "v24", "v28") KV_SUB("v23", "v25", "v29") /* t3 = m1 - m3 */    \
  KV_ADD("v24", "v18", "v20") KV_ADD("v25", "v19", "v21") /* y0 = t0 + t1 */    \
  "stp q24, q25, [%[a]], #32\n\t"                                               \
  KV_SUB("v26", "v18", "v20") KV_SUB("v27", "v19", "v21") /* y2 = t0 - t1 */    \
  "stp q26, q27, [%[c]], #32\n\t"                                               \
  KV_SUB("v28", "v16", "v23") KV_ADD("v29", "v17", "v22") /* y1 = t2 + i t3 */  \
  "stp q28, q29, [%[b]], #32\n\t"                                               \
  KV_ADD("v30", "v16", "v23") KV_SUB("v31", "v17", "v22") /* y3 = t2 - i t3 */  \
  "stp q30, q31, [%[d]], #32\n\t"

#define KV_RADIX4_LOAD            \
  "ldp q16, q17, [%[a]]\n\t"      \
  "ldp q18, q19, [%[b]]\n\t"      \
  "ldp q20, q21, [%[c]]\n\t"      \
  "ldp q22, q23, [%[d]]\n\t"
// Two values of j a step (their twiddles, 12 floats, in v0-v2), then the last
// one of an odd span.
#define KV_RADIX4_STAGE(BUTTERFLY)                                                                          \
  if (pairs > 0) {                                                                                          \
    asm volatile("1:\n\t" KV_RADIX4_LOAD "ld1 {v0.4s, v1.4s, v2.4s}, [%[t]], #48\n\t"                      \
                 BUTTERFLY("v0.s[0]", "v0.s[1]", "v0.s[2]", "v0.s[3]", "v1.s[0]", "v1.s[1]") KV_RADIX4_LOAD \
                 BUTTERFLY("v1.s[2]", "v1.s[3]", "v2.s[0]", "v2.s[1]", "v2.s[2]", "v2.s[3]")                \
                 "subs %[n], %[n], #1\n\t"                                                                  \
                 "b.ne 1b\n\t"                                                                              \
                 : [a] "+&r"(a), [b] "+&r"(b), [c] "+&r"(c), [d] "+&r"(d), [t] "+&r"(t), [n] "+&r"(pairs)   \
                 :                                                                                          \
                 : KV_CLOBBERS);                                                                            \
  }                                                                                                         \
  if (h % 2 != 0) {                                                                                         \
    asm volatile(KV_RADIX4_LOAD "ld1 {v0.4s}, [%[t]], #16\n\t"                                             \
                 "ldr d1, [%[t]]\n\t" BUTTERFLY("v0.s[0]", "v0.s[1]", "v0.s[2]", "v0.s[3]", "v1.s[0]", "v1.s[1]") \
                 : [a] "+&r"(a), [b] "+&r"(b), [c] "+&r"(c), [d] "+&r"(d), [t] "+&r"(t)                     \
                 :                                                                                          \
                 : KV_CLOBBERS);                                                                            \
  }

// A radix-4 stage inside the quarters: `blocks` blocks of four spans of h
// vectors, forward or adjoint.
template <bool kAdjoint>
void quarterRadix4(float* x, const float* tw, int32_t blocks, int32_t h) {
  float* a = x;
  for (int32_t block = 0; block < blocks; ++block) {
    float* b = a + 8 * h;
    float* c = b + 8 * h;
    float* d = c + 8 * h;
    const float* t = tw;
    int64_t pairs = h / 2;
    if (kAdjoint) {
      KV_RADIX4_STAGE(KV_RADIX4_ADJOINT)
    } else {
      KV_RADIX4_STAGE(KV_RADIX4_FORWARD)
    }
    a = d;
  }
}

// The last two radix-3 stages (spans 3 and 1) of nine vectors in registers:
// vector i in v(8 + 2i):v(9 + 2i), the span-3 twiddles (12 floats) in v0-v2
// for the whole pass, v3 = (1/2, sqrt(3)/2). A butterfly in place on a, b, c
// with t = b + c in v26:v27, e = k (b - c) in v28:v29, m = a - t/2 in
// v30:v31; forward: b = m - i e, c = m + i e, the adjoint the other way.
#define KV_R3_COMMON(AR, AI, BR, BI, CR, CI)                                    \
  KV_ADD("v26", BR, CR) KV_ADD("v27", BI, CI)                                   \
  KV_SUB("v28", BR, CR) KV_SUB("v29", BI, CI)                                   \
  KV_MUL("v28", "v28", "v3.s[1]") KV_MUL("v29", "v29", "v3.s[1]")               \
  KV_MUL("v30", "v26", "v3.s[0]") KV_MUL("v31", "v27", "v3.s[0]")               \
  KV_SUB("v30", AR, "v30") KV_SUB("v31", AI, "v31")                             \
  KV_ADD(AR, AR, "v26") KV_ADD(AI, AI, "v27")
#define KV_R3_MINUS(DR, DI) KV_ADD(DR, "v30", "v29") KV_SUB(DI, "v31", "v28")
#define KV_R3_PLUS(DR, DI) KV_SUB(DR, "v30", "v29") KV_ADD(DI, "v31", "v28")
#define KV_R3_FORWARD(AR, AI, BR, BI, CR, CI) \
  KV_R3_COMMON(AR, AI, BR, BI, CR, CI) KV_R3_MINUS(BR, BI) KV_R3_PLUS(CR, CI)
#define KV_R3_ADJOINT(AR, AI, BR, BI, CR, CI) \
  KV_R3_COMMON(AR, AI, BR, BI, CR, CI) KV_R3_PLUS(BR, BI) KV_R3_MINUS(CR, CI)
// a times w and conj(w) in place, the products in v4-v7.
#define KV_CMUL_IN_PLACE(R, I, WR, WI)                                          \
  KV_MUL("v4", R, WR) KV_MUL("v5", I, WI) KV_MUL("v6", R, WI) KV_MUL("v7", I, WR) \
  KV_SUB(R, "v4", "v5") KV_ADD(I, "v6", "v7")
#define KV_CMULC_IN_PLACE(R, I, WR, WI)                                         \
  KV_MUL("v4", R, WR) KV_MUL("v5", I, WI) KV_MUL("v6", I, WR) KV_MUL("v7", R, WI) \
  KV_ADD(R, "v4", "v5") KV_SUB(I, "v6", "v7")
#define KV_NINE_LOAD                        \
  "ldp q8, q9, [%[x]]\n\t"                  \
  "ldp q10, q11, [%[x], #32]\n\t"           \
  "ldp q12, q13, [%[x], #64]\n\t"           \
  "ldp q14, q15, [%[x], #96]\n\t"           \
  "ldp q16, q17, [%[x], #128]\n\t"          \
  "ldp q18, q19, [%[x], #160]\n\t"          \
  "ldp q20, q21, [%[x], #192]\n\t"          \
  "ldp q22, q23, [%[x], #224]\n\t"          \
  "ldp q24, q25, [%[x], #256]\n\t"
#define KV_NINE_STORE                       \
  "stp q10, q11, [%[x], #32]\n\t"           \
  "stp q12, q13, [%[x], #64]\n\t"           \
  "stp q14, q15, [%[x], #96]\n\t"           \
  "stp q16, q17, [%[x], #128]\n\t"          \
  "stp q18, q19, [%[x], #160]\n\t"          \
  "stp q20, q21, [%[x], #192]\n\t"          \
  "stp q22, q23, [%[x], #224]\n\t"          \
  "stp q24, q25, [%[x], #256]\n\t"          \
  "stp q8, q9, [%[x]], #288\n\t"
// The span-3 stage's butterfly of j on vectors j, j + 3, j + 6 (W: its twiddles' register).
#define KV_SPAN3_FORWARD(AR, AI, BR, BI, CR, CI, W)                            \
  KV_R3_FORWARD(AR, AI, BR, BI, CR, CI)                                        \
  KV_CMUL_IN_PLACE(BR, BI, W ".s[0]", W ".s[1]") KV_CMUL_IN_PLACE(CR, CI, W ".s[2]", W ".s[3]")
#define KV_SPAN3_ADJOINT(AR, AI, BR, BI, CR, CI, W)                            \
  KV_CMULC_IN_PLACE(BR, BI, W ".s[0]", W ".s[1]") KV_CMULC_IN_PLACE(CR, CI, W ".s[2]", W ".s[3]") \
  KV_R3_ADJOINT(AR, AI, BR, BI, CR, CI)

// The adjoint pass on the nine vectors in registers: span 1, then span 3.
#define KV_NINE_ADJOINT                                                          \
  KV_R3_ADJOINT("v8", "v9", "v10", "v11", "v12", "v13")                          \
  KV_R3_ADJOINT("v14", "v15", "v16", "v17", "v18", "v19")                        \
  KV_R3_ADJOINT("v20", "v21", "v22", "v23", "v24", "v25")                        \
  KV_SPAN3_ADJOINT("v8", "v9", "v14", "v15", "v20", "v21", "v0")                 \
  KV_SPAN3_ADJOINT("v10", "v11", "v16", "v17", "v22", "v23", "v1")               \
  KV_SPAN3_ADJOINT("v12", "v13", "v18", "v19", "v24", "v25", "v2")

// The radix-4 stage of span 27 and the radix-3 stage of span 9 together,
// twelve vectors in registers: j' + 9 r + 27 m (r < 3, m < 4) for each j' <
// 9 of a 108-vector block. The radix-4 butterflies (over m, twiddles of j =
// j' + 9 r in v0:v1) leave y0 in b's registers, y1 in c's, y2 in a's and y3
// in d's; the radix-3 ones (over r, twiddles of j' in v2) work in place. t1
// and y3 pass through v4:v5, the products through v4-v7.
#define KV_R4_IN_PLACE(AR, AI, BR, BI, CR, CI, DR, DI)                         \
  KV_SUB("v4", AR, CR) KV_SUB("v5", AI, CI)     /* t1 = a - c */               \
  KV_ADD(AR, AR, CR) KV_ADD(AI, AI, CI)         /* t0 = a + c */               \
  KV_ADD(CR, BR, DR) KV_ADD(CI, BI, DI)         /* t2 = b + d */               \
  KV_SUB(DR, BR, DR) KV_SUB(DI, BI, DI)         /* t3 = b - d */               \
  KV_ADD(BR, AR, CR) KV_ADD(BI, AI, CI)         /* y0 = t0 + t2 */             \
  KV_SUB(AR, AR, CR) KV_SUB(AI, AI, CI)         /* y2 = t0 - t2 */             \
  KV_ADD(CR, "v4", DI) KV_SUB(CI, "v5", DR)     /* y1 = t1 - i t3 */           \
  KV_SUB("v4", "v4", DI) KV_ADD("v5", "v5", DR) /* y3 = t1 + i t3 */           \
  KV_CMUL(DR, DI, "v4", "v5", "v1.s[0]", "v1.s[1]", "v6")                      \
  KV_CMUL_IN_PLACE(CR, CI, "v0.s[0]", "v0.s[1]") KV_CMUL_IN_PLACE(AR, AI, "v0.s[2]", "v0.s[3]")
// The radix-3 butterfly in place with t in v0:v1, e in v4:v5, m in v6:v7,
// then b, c times w1, w2 (lanes of v2).
#define KV_R3_TWIDDLED(AR, AI, BR, BI, CR, CI)                                 \
  KV_ADD("v0", BR, CR) KV_ADD("v1", BI, CI)                                    \
  KV_SUB("v4", BR, CR) KV_SUB("v5", BI, CI)                                    \
  KV_MUL("v4", "v4", "v3.s[1]") KV_MUL("v5", "v5", "v3.s[1]")                  \
  KV_MUL("v6", "v0", "v3.s[0]") KV_MUL("v7", "v1", "v3.s[0]")                  \
  KV_SUB("v6", AR, "v6") KV_SUB("v7", AI, "v7")                                \
  KV_ADD(AR, AR, "v0") KV_ADD(AI, AI, "v1")                                    \
  KV_ADD(BR, "v6", "v5") KV_SUB(BI, "v7", "v4") /* m - i e */                  \
  KV_SUB(CR, "v6", "v5") KV_ADD(CI, "v7", "v4") /* m + i e */                  \
  KV_CMUL_IN_PLACE(BR, BI, "v2.s[0]", "v2.s[1]") KV_CMUL_IN_PLACE(CR, CI, "v2.s[2]", "v2.s[3]")

void forwardTwelve(float* x, const float* tw4, const float* tw3) {
  static_assert(kForwardRadix[1] == 4 && kForwardSpan[1] == 27 && kForwardRadix[2] == 3 && kForwardSpan[2] == 9,
                "the stages this pass runs");
  constexpr int32_t kBlock = 4 * kForwardSpan[1];
  for (int32_t block = 0; block < N / 4 / kBlock; ++block) {
    float* p0 = x + 8 * kBlock * block;
    float* p1 = p0 + 8 * kForwardSpan[1];
    float* p2 = p1 + 8 * kForwardSpan[1];
    float* p3 = p2 + 8 * kForwardSpan[1];
    const float* t = tw4;
    const float* u = tw3;
    int64_t n = kForwardSpan[2];
    asm volatile(
        "ldr q3, [%[k]]\n\t"
        "1:\n\t"
          "ldp q8, q9, [%[p0], #0]\n\t"
          "ldp q16, q17, [%[p0], #288]\n\t"
          "ldp q24, q25, [%[p0], #576]\n\t"
          "ldp q10, q11, [%[p1], #0]\n\t"
          "ldp q18, q19, [%[p1], #288]\n\t"
          "ldp q26, q27, [%[p1], #576]\n\t"
          "ldp q12, q13, [%[p2], #0]\n\t"
          "ldp q20, q21, [%[p2], #288]\n\t"
          "ldp q28, q29, [%[p2], #576]\n\t"
          "ldp q14, q15, [%[p3], #0]\n\t"
          "ldp q22, q23, [%[p3], #288]\n\t"
          "ldp q30, q31, [%[p3], #576]\n\t"
          "ldr q0, [%[t]]\n\t"
          "ldr d1, [%[t], #16]\n\t"
          KV_R4_IN_PLACE("v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15")
          "ldur q0, [%[t], #216]\n\t"
          "ldur d1, [%[t], #232]\n\t"
          KV_R4_IN_PLACE("v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23")
          "ldr q0, [%[t], #432]\n\t"
          "ldr d1, [%[t], #448]\n\t"
          KV_R4_IN_PLACE("v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31")
          "ldr q2, [%[u]], #16\n\t"
          KV_R3_TWIDDLED("v10", "v11", "v18", "v19", "v26", "v27")
          KV_R3_TWIDDLED("v12", "v13", "v20", "v21", "v28", "v29")
          KV_R3_TWIDDLED("v8", "v9", "v16", "v17", "v24", "v25")
          KV_R3_TWIDDLED("v14", "v15", "v22", "v23", "v30", "v31")
          "stp q18, q19, [%[p0], #288]\n\t"
          "stp q26, q27, [%[p0], #576]\n\t"
          "stp q10, q11, [%[p0]], #32\n\t"
          "stp q20, q21, [%[p1], #288]\n\t"
          "stp q28, q29, [%[p1], #576]\n\t"
          "stp q12, q13, [%[p1]], #32\n\t"
          "stp q16, q17, [%[p2], #288]\n\t"
          "stp q24, q25, [%[p2], #576]\n\t"
          "stp q8, q9, [%[p2]], #32\n\t"
          "stp q22, q23, [%[p3], #288]\n\t"
          "stp q30, q31, [%[p3], #576]\n\t"
          "stp q14, q15, [%[p3]], #32\n\t"
          "add %[t], %[t], #24\n\t"
          "subs %[n], %[n], #1\n\t"
          "b.ne 1b\n\t"
        : [p0] "+&r"(p0), [p1] "+&r"(p1), [p2] "+&r"(p2), [p3] "+&r"(p3), [t] "+&r"(t), [u] "+&r"(u), [n] "+&r"(n)
        : [k] "r"(kRadix3Constants)
        : KV_CLOBBERS);
  }
}

// The forward transform's stages of span 3 and 1, `blocks` blocks of nine vectors.
void forwardNine(float* x, const float* tw, int64_t blocks) {
  static_assert(kForwardSpan[3] == 3 && kForwardSpan[4] == 1 && kDecimatedSpan[2] == 3 && kDecimatedSpan[3] == 1,
                "the nine-point passes cover the spans 3 and 1");
  asm volatile(
      "ld1 {v0.4s, v1.4s, v2.4s}, [%[t]]\n\t"
      "ldr q3, [%[k]]\n\t"
      "1:\n\t" KV_NINE_LOAD
      KV_SPAN3_FORWARD("v8", "v9", "v14", "v15", "v20", "v21", "v0")
      KV_SPAN3_FORWARD("v10", "v11", "v16", "v17", "v22", "v23", "v1")
      KV_SPAN3_FORWARD("v12", "v13", "v18", "v19", "v24", "v25", "v2")
      KV_R3_FORWARD("v8", "v9", "v10", "v11", "v12", "v13")
      KV_R3_FORWARD("v14", "v15", "v16", "v17", "v18", "v19")
      KV_R3_FORWARD("v20", "v21", "v22", "v23", "v24", "v25") KV_NINE_STORE
      "subs %[n], %[n], #1\n\t"
      "b.ne 1b\n\t"
      : [x] "+&r"(x), [n] "+&r"(blocks)
      : [t] "r"(tw), [k] "r"(kRadix3Constants)
      : KV_CLOBBERS);
}

// Stage 1 of the forward transform: four values of j a step from the plain
// arrays, lane-by-lane twiddles (24 floats per step), the four quarters'
// results (one register each) stored lane by lane into four sliced vectors.
void forwardFirstA64(const float* re, const float* im, const float* tw, float* out) {
  static_assert(N / 4 * sizeof(float) == 1728, "the quarters' offsets below");
  float* outIm = out + 4;
  int64_t n = N / 16;
  asm volatile(
      "1:\n\t"
      "ldr q18, [%[re], #1728]\n\t"
      "ldr q20, [%[re], #3456]\n\t"
      "ldr q22, [%[re], #5184]\n\t"
      "ldr q16, [%[re]], #16\n\t"
      "ldr q19, [%[im], #1728]\n\t"
      "ldr q21, [%[im], #3456]\n\t"
      "ldr q23, [%[im], #5184]\n\t"
      "ldr q17, [%[im]], #16\n\t"
      "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[t]], #64\n\t"
      "ldp q4, q5, [%[t]], #32\n\t"
      KV_ADD("v6", "v16", "v20") KV_ADD("v7", "v17", "v21")   /* t0 = a + c */
      KV_SUB("v16", "v16", "v20") KV_SUB("v17", "v17", "v21") /* t1 = a - c */
      KV_ADD("v20", "v18", "v22") KV_ADD("v21", "v19", "v23") /* t2 = b + d */
      KV_SUB("v18", "v18", "v22") KV_SUB("v19", "v19", "v23") /* t3 = b - d */
      KV_ADD("v24", "v6", "v20") KV_ADD("v28", "v7", "v21")   /* y0 = t0 + t2 */
      KV_SUB("v6", "v6", "v20") KV_SUB("v7", "v7", "v21")     /* t0 - t2 */
      KV_ADD("v20", "v16", "v19") KV_SUB("v21", "v17", "v18") /* t1 - i t3 */
      KV_SUB("v22", "v16", "v19") KV_ADD("v23", "v17", "v18") /* t1 + i t3 */
      KV_CMUL("v25", "v29", "v20", "v21", "v0.4s", "v1.4s", "v16")
      KV_CMUL("v26", "v30", "v6", "v7", "v2.4s", "v3.4s", "v17")
      KV_CMUL("v27", "v31", "v22", "v23", "v4.4s", "v5.4s", "v18")
      "st4 {v24.s, v25.s, v26.s, v27.s}[0], [%[out]], %[step]\n\t"
      "st4 {v24.s, v25.s, v26.s, v27.s}[1], [%[out]], %[step]\n\t"
      "st4 {v24.s, v25.s, v26.s, v27.s}[2], [%[out]], %[step]\n\t"
      "st4 {v24.s, v25.s, v26.s, v27.s}[3], [%[out]], %[step]\n\t"
      "st4 {v28.s, v29.s, v30.s, v31.s}[0], [%[outIm]], %[step]\n\t"
      "st4 {v28.s, v29.s, v30.s, v31.s}[1], [%[outIm]], %[step]\n\t"
      "st4 {v28.s, v29.s, v30.s, v31.s}[2], [%[outIm]], %[step]\n\t"
      "st4 {v28.s, v29.s, v30.s, v31.s}[3], [%[outIm]], %[step]\n\t"
      "subs %[n], %[n], #1\n\t"
      "b.ne 1b\n\t"
      : [re] "+&r"(re), [im] "+&r"(im), [t] "+&r"(tw), [out] "+&r"(out), [outIm] "+&r"(outIm), [n] "+&r"(n)
      : [step] "r"(kVectorBytes)
      : KV_CLOBBERS);
}

// The inverses' last stage, four values of j a step: the four sliced vectors
// loaded lane by lane into one register per quarter (the transpose),
// conjugate lane-by-lane twiddles, the adjoint butterfly; outputs j and j +
// M/4 of every step, j + M/2 of the first `third` steps, none from 3M/4 on
// (the lags needed stay below).
#define KV_INVERSE_LAST                                                         \
  "ld4 {v16.s, v17.s, v18.s, v19.s}[0], [%[x]], %[step]\n\t"                    \
  "ld4 {v16.s, v17.s, v18.s, v19.s}[1], [%[x]], %[step]\n\t"                    \
  "ld4 {v16.s, v17.s, v18.s, v19.s}[2], [%[x]], %[step]\n\t"                    \
  "ld4 {v16.s, v17.s, v18.s, v19.s}[3], [%[x]], %[step]\n\t"                    \
  "ld4 {v20.s, v21.s, v22.s, v23.s}[0], [%[xIm]], %[step]\n\t"                  \
  "ld4 {v20.s, v21.s, v22.s, v23.s}[1], [%[xIm]], %[step]\n\t"                  \
  "ld4 {v20.s, v21.s, v22.s, v23.s}[2], [%[xIm]], %[step]\n\t"                  \
  "ld4 {v20.s, v21.s, v22.s, v23.s}[3], [%[xIm]], %[step]\n\t"                  \
  "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[t]], #64\n\t"                           \
  "ldp q4, q5, [%[t]], #32\n\t"                                                 \
  KV_CMULC("v24", "v25", "v17", "v21", "v0.4s", "v1.4s", "v30") /* m1 */        \
  KV_CMULC("v26", "v27", "v18", "v22", "v2.4s", "v3.4s", "v31") /* m2 */        \
  KV_CMULC("v28", "v29", "v19", "v23", "v4.4s", "v5.4s", "v30") /* m3 */        \
  KV_ADD("v18", "v16", "v26") KV_ADD("v22", "v20", "v27") /* t0 = A + m2 */     \
  KV_SUB("v16", "v16", "v26") KV_SUB("v20", "v20", "v27") /* t2 = A - m2 */     \
  KV_ADD("v17", "v24", "v28") KV_ADD("v21", "v25", "v29") /* t1 = m1 + m3 */    \
  KV_SUB("v19", "v24", "v28") KV_SUB("v23", "v25", "v29") /* t3 = m1 - m3 */    \
  KV_ADD("v24", "v18", "v17") KV_ADD("v25", "v22", "v21") /* y0 = t0 + t1 */    \
  "str q24, [%[re0]], #16\n\t"                                                  \
  "str q25, [%[im0]], #16\n\t"                                                  \
  KV_SUB("v26", "v16", "v23") KV_ADD("v27", "v20", "v19") /* y1 = t2 + i t3 */  \
  "str q26, [%[re1]], #16\n\t"                                                  \
  "str q27, [%[im1]], #16\n\t"

void inverseLastA64(const float* x, const float* tw, int64_t third, float* re, float* im) {
  const float* xIm = x + 4;
  float* re0 = re;
  float* im0 = im;
  float* re1 = re + M / 4;
  float* im1 = im + M / 4;
  float* re2 = re + M / 2;
  float* im2 = im + M / 2;
  int64_t rest = M / 16 - third;
  if (third > 0) {
    asm volatile(
        "1:\n\t" KV_INVERSE_LAST
        KV_SUB("v28", "v18", "v17") KV_SUB("v29", "v22", "v21") /* y2 = t0 - t1 */
        "str q28, [%[re2]], #16\n\t"
        "str q29, [%[im2]], #16\n\t"
        "subs %[n], %[n], #1\n\t"
        "b.ne 1b\n\t"
        : [x] "+&r"(x), [xIm] "+&r"(xIm), [t] "+&r"(tw), [re0] "+&r"(re0), [im0] "+&r"(im0), [re1] "+&r"(re1),
          [im1] "+&r"(im1), [re2] "+&r"(re2), [im2] "+&r"(im2), [n] "+&r"(third)
        : [step] "r"(kVectorBytes)
        : KV_CLOBBERS);
  }
  if (rest > 0) {
    asm volatile(
        "1:\n\t" KV_INVERSE_LAST
        "subs %[n], %[n], #1\n\t"
        "b.ne 1b\n\t"
        : [x] "+&r"(x), [xIm] "+&r"(xIm), [t] "+&r"(tw), [re0] "+&r"(re0), [im0] "+&r"(im0), [re1] "+&r"(re1),
          [im1] "+&r"(im1), [n] "+&r"(rest)
        : [step] "r"(kVectorBytes)
        : KV_CLOBBERS);
  }
}

// The decimation fused with the nine-point adjoint pass that follows it:
// each triple of frequencies (three vectors side by side) into the output
// vector of its branch c, nine of them into v8-v25, then the pass. Branch 0
// is the triple's sum; branches 1 and 2 the adjoint butterfly's m + i e and m
// - i e times conj(w^(c f)) (lane by lane, from v6:v7), with t in v4:v5, b -
// c, then e, in v30:v31 and m in v26:v27.
#define KV_TRIPLE_LOAD                  \
  "ldp q26, q27, [%[x]], #32\n\t"       \
  "ldp q28, q29, [%[x]], #32\n\t"       \
  "ldp q30, q31, [%[x]], #32\n\t"
#define KV_DECIMATE_SUM(OR, OI)                                                  \
  KV_TRIPLE_LOAD KV_ADD("v28", "v28", "v30") KV_ADD("v29", "v29", "v31")         \
  KV_ADD(OR, "v26", "v28") KV_ADD(OI, "v27", "v29")
#define KV_DECIMATE_M                                                            \
  KV_TRIPLE_LOAD "ldp q6, q7, [%[t]], #32\n\t"                                   \
  KV_ADD("v4", "v28", "v30") KV_ADD("v5", "v29", "v31") /* t = b + c */          \
  KV_SUB("v30", "v28", "v30") KV_SUB("v31", "v29", "v31") /* b - c */            \
  KV_MUL("v30", "v30", "v3.s[1]") KV_MUL("v31", "v31", "v3.s[1]") /* e */        \
  KV_MUL("v4", "v4", "v3.s[0]") KV_MUL("v5", "v5", "v3.s[0]")                    \
  KV_SUB("v26", "v26", "v4") KV_SUB("v27", "v27", "v5") /* m = a - t/2 */
#define KV_DECIMATE_PLUS(OR, OI)                                                 \
  KV_DECIMATE_M KV_SUB("v28", "v26", "v31") KV_ADD("v29", "v27", "v30")          \
  KV_CMULC(OR, OI, "v28", "v29", "v6.4s", "v7.4s", "v4")
#define KV_DECIMATE_MINUS(OR, OI)                                                \
  KV_DECIMATE_M KV_ADD("v28", "v26", "v31") KV_SUB("v29", "v27", "v30")          \
  KV_CMULC(OR, OI, "v28", "v29", "v6.4s", "v7.4s", "v4")
#define KV_NINE_OUTPUTS(STEP)                                                    \
  STEP("v8", "v9") STEP("v10", "v11") STEP("v12", "v13") STEP("v14", "v15")      \
  STEP("v16", "v17") STEP("v18", "v19") STEP("v20", "v21") STEP("v22", "v23")    \
  STEP("v24", "v25")
#define KV_NINE_STORE_TO                    \
  "stp q10, q11, [%[out], #32]\n\t"         \
  "stp q12, q13, [%[out], #64]\n\t"         \
  "stp q14, q15, [%[out], #96]\n\t"         \
  "stp q16, q17, [%[out], #128]\n\t"        \
  "stp q18, q19, [%[out], #160]\n\t"        \
  "stp q20, q21, [%[out], #192]\n\t"        \
  "stp q22, q23, [%[out], #224]\n\t"        \
  "stp q24, q25, [%[out], #256]\n\t"        \
  "stp q8, q9, [%[out]], #288\n\t"

// The decimation of branch c (lane-by-lane twiddles tw) and the inverses'
// stages of span 1 and 3 (their twiddles nine), into out.
template <int32_t c>
void decimateNine(const float* x, const float* tw, const float* nine, float* out) {
  int64_t blocks = M / 4 / 9;
#define KV_DECIMATE_NINE(STEP)                                                  \
  asm volatile("ld1 {v0.4s, v1.4s, v2.4s}, [%[nine]]\n\t"                       \
               "ldr q3, [%[k]]\n\t"                                             \
               "1:\n\t" KV_NINE_OUTPUTS(STEP) KV_NINE_ADJOINT KV_NINE_STORE_TO  \
               "subs %[n], %[n], #1\n\t"                                        \
               "b.ne 1b\n\t"                                                    \
               : [x] "+&r"(x), [t] "+&r"(tw), [out] "+&r"(out), [n] "+&r"(blocks) \
               : [nine] "r"(nine), [k] "r"(kRadix3Constants)                    \
               : KV_CLOBBERS)
  if (c == 0) {
    KV_DECIMATE_NINE(KV_DECIMATE_SUM);
  } else if (c == 1) {
    KV_DECIMATE_NINE(KV_DECIMATE_PLUS);
  } else {
    KV_DECIMATE_NINE(KV_DECIMATE_MINUS);
  }
#undef KV_DECIMATE_NINE
}

// The products of one vector from its S_A and S_B (SAR, SAI, SBR, SBI), its
// segments' spectra loaded through z0 and z1, each product stored through
// its pointer, which steps by STEP.
#define KV_FOUR_PRODUCTS(Z0, Z1, PB0, PB1, SAR, SAI, SBR, SBI, STEP)                                 \
  "ldp q0, q1, [%[" Z0 "]]\n\t"                                                                      \
  "ldp q2, q3, [%[" Z1 "]]\n\t"                                                                      \
  KV_CMULC("v4", "v5", "v0", "v1", SAR ".4s", SAI ".4s", "v6") /* Z0 conj(S_A) */                    \
  "stp q4, q5, [%[" Z0 "]], #" STEP "\n\t"                                                           \
  KV_CMULC("v4", "v5", "v2", "v3", SAR ".4s", SAI ".4s", "v6") /* Z1 conj(S_A) */                    \
  "stp q4, q5, [%[" Z1 "]], #" STEP "\n\t"                                                           \
  KV_CMULC("v4", "v5", "v0", "v1", SBR ".4s", SBI ".4s", "v6") /* Z0 conj(S_B) */                    \
  "stp q4, q5, [%[" PB0 "]], #" STEP "\n\t"                                                          \
  KV_CMULC("v4", "v5", "v2", "v3", SBR ".4s", SBI ".4s", "v6") /* Z1 conj(S_B) */                    \
  "stp q4, q5, [%[" PB1 "]], #" STEP "\n\t"

// The bytes of W(-f) for a vector's four lanes from tbl over {mirror,
// partner}: lane 0's partner (lane 0 of the second register), then lanes 3,
// 2, 1 of the mirror.
alignas(16) const uint8_t kMirrorOrder[16] = {16, 17, 18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7};

// The products pass. Frequency -f of lane l != 0 of vector x sits in lane 4 -
// l of vector x' = N/4 - 1 - x (every digit of the position complemented),
// so x and x' go together, from both ends: each one's lanes 1-3 of W(-f)
// are the other's W reversed; lane 0's partner comes from the table.
void productsA64(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  constexpr int32_t kLast = N / 4 - 1;
  static_assert(N / 4 % 2 == 0, "no vector is its own mirror");
  const int32_t* partner = fftTables().partner(FftLayout::kBlocks);
  const int32_t* partnerBack = partner + 4 * kLast;
  const float* wp = w;
  const float* wq = w + 8 * kLast;
  const float* wIm = w + 4;
  float* z0q = z0 + 8 * kLast;
  float* z1q = z1 + 8 * kLast;
  float* pb0q = pb0 + 8 * kLast;
  float* pb1q = pb1 + 8 * kLast;
  int64_t n = N / 8;
  asm volatile(
      "ldr q7, [%[order]]\n\t"
      "1:\n\t"
      "ldrsw x9, [%[partner]], #16\n\t"
      "ldrsw x10, [%[partnerBack]], #-16\n\t"
      "ldp q16, q18, [%[wp]], #32\n\t"  /* W(x) */
      "ldp q20, q22, [%[wq]], #-32\n\t" /* W(x') */
      "ldr s21, [%[w], x9, lsl #2]\n\t"
      "ldr s23, [%[wIm], x9, lsl #2]\n\t"
      "ldr s17, [%[w], x10, lsl #2]\n\t"
      "ldr s19, [%[wIm], x10, lsl #2]\n\t"
      "tbl v24.16b, {v20.16b, v21.16b}, v7.16b\n\t" /* W(-f) of x */
      "tbl v25.16b, {v22.16b, v23.16b}, v7.16b\n\t"
      "tbl v26.16b, {v16.16b, v17.16b}, v7.16b\n\t" /* W(-f) of x' */
      "tbl v27.16b, {v18.16b, v19.16b}, v7.16b\n\t"
      KV_ADD("v28", "v16", "v24") KV_SUB("v29", "v18", "v25") /* S_A = W + conj(W(-f)) */
      KV_ADD("v30", "v18", "v25") KV_SUB("v31", "v24", "v16") /* S_B = -i (W - conj(W(-f))) */
      KV_ADD("v8", "v20", "v26") KV_SUB("v9", "v22", "v27")
      KV_ADD("v10", "v22", "v27") KV_SUB("v11", "v26", "v20")
      KV_FOUR_PRODUCTS("z0", "z1", "pb0", "pb1", "v28", "v29", "v30", "v31", "32")
      KV_FOUR_PRODUCTS("z0q", "z1q", "pb0q", "pb1q", "v8", "v9", "v10", "v11", "-32")
      "subs %[n], %[n], #1\n\t"
      "b.ne 1b\n\t"
      : [z0] "+&r"(z0), [z1] "+&r"(z1), [pb0] "+&r"(pb0), [pb1] "+&r"(pb1), [z0q] "+&r"(z0q), [z1q] "+&r"(z1q),
        [pb0q] "+&r"(pb0q), [pb1q] "+&r"(pb1q), [wp] "+&r"(wp), [wq] "+&r"(wq), [partner] "+&r"(partner),
        [partnerBack] "+&r"(partnerBack), [n] "+&r"(n)
      : [w] "r"(w), [wIm] "r"(wIm), [order] "r"(kMirrorOrder)
      : KV_CLOBBERS, "x9", "x10");
}

void forwardNeon(const float* re, const float* im, float* spectrum) {
  const FftTables& tables = fftTables();
  forwardFirstA64(re, im, tables.forwardFirst(FftLayout::kBlocks), spectrum);
  // Inside the quarters of N / 4: radix 4, 4, 3, 3, 3 at spans 108, 27, 9, 3, 1.
  static_assert(kForwardRadix[0] == 4 && kForwardRadix[1] == 4 && kForwardRadix[2] == 3 &&
                    kForwardRadix[3] == 3 && kForwardRadix[4] == 3,
                "the stages this code runs");
  constexpr int32_t q = N / 4;
  quarterRadix4<false>(spectrum, tables.forwardStage(0), q / (4 * kForwardSpan[0]), kForwardSpan[0]);
  forwardTwelve(spectrum, tables.forwardStage(1), tables.forwardStage(2));
  forwardNine(spectrum, tables.forwardStage(3), q / 9);
}

void productsNeon(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  productsA64(z0, z1, w, pb0, pb1);
}

void inverseNeon(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im) {
  const FftTables& tables = fftTables();
  constexpr int32_t q = M / 4;
  static_assert(kDecimatedSpan[3] == 1, "the adjoint of the last stage comes first");
  static_assert(q % 9 == 0, "the decimated vectors fill blocks of nine");
  const float* nine = tables.decimatedStage(2);
  if (c == 0) {
    decimateNine<0>(spectrum, tables.decimation(FftLayout::kBlocks, 1), nine, work);  // reads no twiddles
  } else if (c == 1) {
    decimateNine<1>(spectrum, tables.decimation(FftLayout::kBlocks, 1), nine, work);
  } else {
    decimateNine<2>(spectrum, tables.decimation(FftLayout::kBlocks, 2), nine, work);
  }
  quarterRadix4<true>(work, tables.decimatedStage(1), q / (4 * kDecimatedSpan[1]), kDecimatedSpan[1]);
  quarterRadix4<true>(work, tables.decimatedStage(0), q / (4 * kDecimatedSpan[0]), kDecimatedSpan[0]);
  // Outputs j + M/2 for j < `third` steps of four; none from 3M/4 on.
  const int64_t third = needed > M / 2 ? (needed - M / 2 + 3) / 4 : 0;
  inverseLastA64(work, tables.decimatedFirst(FftLayout::kBlocks), third, re, im);
}
#endif

// The energies on the float unit (float64), then the passes in vectors.
int32_t leaderNeon(const float* y, const double* prefix, int32_t count, float floor, float* e, float* key) {
  windowEnergies(prefix, count, e);
  return NeonCandidates::leader(y, e, count, floor, key);
}

int32_t survivorsNeon(const float* y, const double*, float* e, int32_t count, const CandidateTest& test,
                      int16_t* out) {
  return NeonCandidates::survivors(y, e, count, test, out);
}

}  // namespace

extern const CorrelationKernels kNeonTransforms{"neon",
#if defined(__aarch64__)
                                                FftLayout::kBlocks,
#else
                                                FftLayout::kPairs,
#endif
                                                forwardNeon, productsNeon, inverseNeon, leaderNeon, survivorsNeon};

}  // namespace kelvane
