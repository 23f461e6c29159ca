// The correlation transforms and candidate passes in NEON, for ARM cores that
// have NEON; on armhf this file alone is compiled for NEON
// (effect/CMakeLists.txt). On ARMv7 the transforms keep the pair layout of
// fft_kernels.h and perform exactly its operations in its order (vld2 and
// vst2 split and merge the pairs), in assembly: the compiler's code for them
// spends a third of its instructions on addresses. NEON's
// multiply-accumulate rounds the product before the add, as the bound
// assumes, and it flushes subnormals to zero, which the bound's flush terms
// cover. On AArch64, whose 32 vector registers leave the compiler room,
// fft_kernels.h itself runs in the block layout over the lanes below, and
// the vector unit keeps subnormals as the float unit does.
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

// The candidate passes, and on AArch64 the transforms, on this wrapper. A
// multiply and an add stay two operations: AArch64's vmlaq_f32 is one such
// pair, and with -ffp-contract=off the compiler never fuses them.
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
  static void transpose4(NeonLanes& a, NeonLanes& b, NeonLanes& c, NeonLanes& d) {
    const float64x2_t ab0 = vreinterpretq_f64_f32(vtrn1q_f32(a.v, b.v));  // a0 b0 a2 b2
    const float64x2_t ab1 = vreinterpretq_f64_f32(vtrn2q_f32(a.v, b.v));  // a1 b1 a3 b3
    const float64x2_t cd0 = vreinterpretq_f64_f32(vtrn1q_f32(c.v, d.v));
    const float64x2_t cd1 = vreinterpretq_f64_f32(vtrn2q_f32(c.v, d.v));
    a.v = vreinterpretq_f32_f64(vtrn1q_f64(ab0, cd0));
    b.v = vreinterpretq_f32_f64(vtrn1q_f64(ab1, cd1));
    c.v = vreinterpretq_f32_f64(vtrn2q_f64(ab0, cd0));
    d.v = vreinterpretq_f32_f64(vtrn2q_f64(ab1, cd1));
  }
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
using NeonFft = FftKernels<NeonLanes, false>;

void forwardNeon(const float* re, const float* im, float* spectrum) {
  NeonFft::forward(re, im, fftTables(), spectrum);
}

void productsNeon(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  NeonFft::products(z0, z1, w, fftTables().partner(NeonFft::kLayout), pb0, pb1);
}

void inverseNeon(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im) {
  NeonFft::inverseDecimated(spectrum, c, needed, fftTables(), work, re, im);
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
