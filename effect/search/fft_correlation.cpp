#include "effect/search/fft_correlation.h"

#include <cmath>

#if defined(__arm__)
#elif defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "effect/search/fft_kernels.h"

namespace kelvane {
namespace {

constexpr int32_t N = kCorrelationLength;

struct Twiddle {
  float re;
  float im;
};

// exp(-2 pi i k / N), from float64 cos and sin of an angle of at most pi / 4
// (the other octants by symmetry), each rounded once to float32.
Twiddle twiddle(int32_t k) {
  constexpr double kTwoPi = 6.283185307179586;
  k %= N;
  const int32_t quadrant = k / (N / 4);
  const int32_t r = k % (N / 4);
  const bool low = r <= N / 8;
  const double angle = kTwoPi * static_cast<double>(low ? r : N / 4 - r) / N;
  double c = std::cos(angle), s = std::sin(angle);
  if (!low) {
    const double t = c;
    c = s;
    s = t;
  }
  // Turned by the quadrant: c + i s = exp(i 2 pi k / N).
  for (int32_t q = 0; q < quadrant; ++q) {
    const double t = c;
    c = -s;
    s = t;
  }
  return {static_cast<float>(c), static_cast<float>(-s)};
}

// The digits of a position inside a quarter after a forward transform (x =
// spans[0] d2 + spans[1] d3 + ...) as the frequency's higher digits (4 d2 +
// 16 d3 + 64 d4 + ..., the weights the product of the radices before).
int32_t quarterFrequency(int32_t x, const int32_t* spans, int32_t stages) {
  int32_t f = 0;
  int32_t weight = 4;
  for (int32_t s = 0; s < stages; ++s) {
    f += weight * (x / spans[s]);
    x %= spans[s];
    weight *= kForwardRadix[s];
  }
  return f;
}

// The float offset of a flat complex position's real part, and of its
// imaginary part from there, in a sliced layout.
int32_t realOffset(FftLayout layout, int32_t p) { return layout == FftLayout::kBlocks ? 8 * (p / 4) + p % 4 : 2 * p; }
int32_t imaginaryStep(FftLayout layout) { return layout == FftLayout::kBlocks ? 4 : 1; }

// Lane-by-lane twiddles w^(k j) (k = 1, 2, 3, of length 4 q) of a stage
// spanning the quarters, j < q: by one (re, im) pair per k and j, by four j
// at a time as four real then four imaginary parts per k, or as four pairs.
void spanningTwiddles(FftLayout layout, int32_t q, int32_t stride, float* out) {
  const int32_t group = layout == FftLayout::kPairs ? 1 : 4;
  for (int32_t j = 0; j < q; j += group, out += 6 * group) {
    for (int32_t k = 1; k <= 3; ++k) {
      for (int32_t l = 0; l < group; ++l) {
        const Twiddle w = twiddle(k * (j + l) * stride);
        float* at = out + 2 * group * (k - 1);
        if (layout == FftLayout::kBlocks) {
          at[l] = w.re;
          at[group + l] = w.im;
        } else {
          at[2 * l] = w.re;
          at[2 * l + 1] = w.im;
        }
      }
    }
  }
}

// Twiddles of a stage inside the quarters (radix r, span h): w^(k j) of its
// block length r h, for 1 <= k < r, j < h; none for span 1.
int32_t quarterStageTwiddles(int32_t r, int32_t h, float* out) {
  int32_t at = 0;
  if (h == 1) return 0;
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t k = 1; k < r; ++k) {
      const Twiddle w = twiddle(k * j * (N / (r * h)));
      out[at++] = w.re;
      out[at++] = w.im;
    }
  }
  return at;
}

constexpr FftLayout kLayouts[] = {FftLayout::kBlocks, FftLayout::kPairs, FftLayout::kPairsByFour};

}  // namespace

int32_t FftTables::frequencyAt(int32_t position) {
  return position % 4 + quarterFrequency(position / 4, kForwardSpan, kQuarterStages);
}

FftTables::FftTables() {
  int32_t at = 0;
  for (int32_t s = 0; s < kQuarterStages; ++s) {
    forwardOffset[s] = at;
    at += quarterStageTwiddles(kForwardRadix[s], kForwardSpan[s], quarterTwiddles + at);
  }
  for (int32_t s = 0; s < kDecimatedStages; ++s) {
    decimatedOffset[s] = at;
    at += quarterStageTwiddles(kForwardRadix[s], kDecimatedSpan[s], quarterTwiddles + at);
  }
  // Every length divides N: its twiddles are N's at a stride.
  for (const FftLayout layout : kLayouts) {
    spanningTwiddles(layout, N / 4, 1, forwardFirstTwiddles[index(layout)]);
    spanningTwiddles(layout, kDecimatedLength / 4, N / kDecimatedLength, decimatedFirstTwiddles[index(layout)]);
  }
  for (int32_t set = 0; set < 2; ++set) {
    const FftLayout layout = set == 0 ? FftLayout::kBlocks : FftLayout::kPairs;
    for (int32_t c = 1; c <= 2; ++c) {
      float* out = decimationTwiddles[set][c - 1];
      for (int32_t p = 0; p < kDecimatedLength; ++p) {
        const int32_t f = p % 4 + quarterFrequency(p / 4, kDecimatedSpan, kDecimatedStages);
        const Twiddle w = twiddle(c * f);
        out[realOffset(layout, p)] = w.re;
        out[realOffset(layout, p) + imaginaryStep(layout)] = w.im;
      }
    }
    int32_t positionOf[N];
    for (int32_t p = 0; p < N; ++p) positionOf[frequencyAt(p)] = p;
    for (int32_t p = 0; p < N; ++p) {
      partners[set][p] = realOffset(layout, positionOf[(N - frequencyAt(p)) % N]);
    }
  }
}

namespace {
// Built when the library loads, before any block runs.
const FftTables kFftTables;
}  // namespace

const FftTables& fftTables() { return kFftTables; }

namespace {

#if defined(__SSE2__)
typedef float FourFloats __attribute__((vector_size(16)));

// Four SSE lanes, each the same float32 operation as the float unit's.
struct SseLanes {
  static constexpr int32_t kWidth = 4;
  FourFloats v;
  static SseLanes load(const float* p) {
    SseLanes a;
    __builtin_memcpy(&a.v, p, sizeof a.v);
    return a;
  }
  static SseLanes broadcast(const float* p) { return {FourFloats{*p, *p, *p, *p}}; }
  static void store(float* p, SseLanes a) { __builtin_memcpy(p, &a.v, sizeof a.v); }
  static SseLanes mla(SseLanes acc, SseLanes a, SseLanes b) { return {acc.v + a.v * b.v}; }
  static SseLanes mls(SseLanes acc, SseLanes a, SseLanes b) { return {acc.v - a.v * b.v}; }
  static SseLanes abs(SseLanes a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
  static SseLanes divide(SseLanes a, SseLanes b) { return {a.v / b.v}; }
  static SseLanes greater(SseLanes a, SseLanes b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
  static SseLanes select(SseLanes m, SseLanes a, SseLanes b) {
    return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))};
  }
  static bool anyNotLess(SseLanes a, SseLanes b) { return _mm_movemask_ps(_mm_cmplt_ps(a.v, b.v)) != 0xf; }
  static void transpose4(SseLanes& a, SseLanes& b, SseLanes& c, SseLanes& d) {
    __m128 r0 = a.v, r1 = b.v, r2 = c.v, r3 = d.v;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    a.v = r0;
    b.v = r1;
    c.v = r2;
    d.v = r3;
  }
  friend SseLanes operator+(SseLanes a, SseLanes b) { return {a.v + b.v}; }
  friend SseLanes operator-(SseLanes a, SseLanes b) { return {a.v - b.v}; }
  friend SseLanes operator*(SseLanes a, SseLanes b) { return {a.v * b.v}; }
};
using BaselineFft = FftKernels<SseLanes, false>;
using BaselineCandidates = CandidateKernels<SseLanes>;

void forwardBaseline(const float* re, const float* im, float* spectrum) {
  BaselineFft::forward(re, im, fftTables(), spectrum);
}

void productsBaseline(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  BaselineFft::products(z0, z1, w, fftTables().partner(BaselineFft::kLayout), pb0, pb1);
}

void inverseBaseline(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im) {
  BaselineFft::inverseDecimated(spectrum, c, needed, fftTables(), work, re, im);
}
#elif defined(__arm__)
// The float unit in assembly, in the pair layout and with exactly the
// operations of fft_kernels.h in its order: the compiler's code for them
// loads real and imaginary parts one by one and spends a quarter of its
// instructions on addresses. Four lanes of a vector one after the other, the
// twiddles of a stage inside the quarters loaded once for the four.

// The candidate passes one at a time, where a negative estimate costs a
// comparison: it cannot lead while any is positive, and once the radius is
// added a negative sum of products bounds the score below 0, under the mark
// (the test runs only for a positive mark).
struct BaselineCandidates {
  // The largest estimate alone: a division a candidate costs more than the
  // few exact scores more that it saves.
  static int32_t leader(const float* y, const double*, int32_t count, float, float*, float* key) {
    int32_t best = 0;
    for (int32_t k = 1; k < count; ++k) best = y[k] > y[best] ? k : best;
    *key = y[best];
    return best;
  }

  static int32_t survivors(const float* y, const double* prefix, float* e, int32_t count, const CandidateTest& test,
                           int16_t* out) {
    const float radius = test.radius, h = test.h, k = test.k, f = test.f, g = test.g;
    // y < -radius, as bits: larger than those of -radius, or a NaN.
    uint32_t below;
    const float negative = -radius;
    __builtin_memcpy(&below, &negative, sizeof below);
    int32_t n = 0;
    for (int32_t at = 0; at < count; ++at) {
      uint32_t bits;
      __builtin_memcpy(&bits, y + at, sizeof bits);
      if (bits > below) continue;
      const float yk = y[at] + radius;
      const float energy = static_cast<float>(prefix[3 * at + 512] - prefix[3 * at]);
      e[at] = energy;
      const float left = (yk * yk + h) * k;
      const float right = f + energy * g;
      if (!(left < right)) out[n++] = static_cast<int16_t>(at);
    }
    return n;
  }
};

constexpr int32_t M = kDecimatedLength;
alignas(8) const float kRadix3Constants[2] = {0.5f, 0.866025403784438646763723f};

#define KV_VFP_CLOBBERS                                                                                        \
  "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", \
      "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29",   \
      "s30", "s31"

// One lane (byte offset O) of the forward four-point butterfly and its
// twiddles (s0-s5), a at [a] ... d at [d].
#define KV_VFP_RADIX4_FORWARD(O)                            \
  "vldr d8, [%[a], #" O "]\n\t"                             \
  "vldr d9, [%[b], #" O "]\n\t"                             \
  "vldr d10, [%[c], #" O "]\n\t"                            \
  "vldr d11, [%[d], #" O "]\n\t"                            \
  "vadd.f32 s24, s16, s20\n\t" /* t0 = a + c */             \
  "vadd.f32 s25, s17, s21\n\t"                              \
  "vsub.f32 s20, s16, s20\n\t" /* t1 = a - c */             \
  "vsub.f32 s21, s17, s21\n\t"                              \
  "vadd.f32 s26, s18, s22\n\t" /* t2 = b + d */             \
  "vadd.f32 s27, s19, s23\n\t"                              \
  "vsub.f32 s22, s18, s22\n\t" /* t3 = b - d */             \
  "vsub.f32 s23, s19, s23\n\t"                              \
  "vadd.f32 s16, s24, s26\n\t" /* y0 = t0 + t2 */           \
  "vadd.f32 s17, s25, s27\n\t"                              \
  "vstr d8, [%[a], #" O "]\n\t"                             \
  "vsub.f32 s24, s24, s26\n\t" /* (t0 - t2) w2 */           \
  "vsub.f32 s25, s25, s27\n\t"                              \
  "vmul.f32 s18, s24, s2\n\t"                               \
  "vmls.f32 s18, s25, s3\n\t"                               \
  "vmul.f32 s19, s24, s3\n\t"                               \
  "vmla.f32 s19, s25, s2\n\t"                               \
  "vstr d9, [%[c], #" O "]\n\t"                             \
  "vadd.f32 s26, s20, s23\n\t" /* t1 - i t3 */              \
  "vsub.f32 s27, s21, s22\n\t"                              \
  "vsub.f32 s20, s20, s23\n\t" /* t1 + i t3 */              \
  "vadd.f32 s21, s21, s22\n\t"                              \
  "vmul.f32 s22, s26, s0\n\t" /* times w1 */                \
  "vmls.f32 s22, s27, s1\n\t"                               \
  "vmul.f32 s23, s26, s1\n\t"                               \
  "vmla.f32 s23, s27, s0\n\t"                               \
  "vstr d11, [%[b], #" O "]\n\t"                            \
  "vmul.f32 s24, s20, s4\n\t" /* times w3 */                \
  "vmls.f32 s24, s21, s5\n\t"                               \
  "vmul.f32 s25, s20, s5\n\t"                               \
  "vmla.f32 s25, s21, s4\n\t"                               \
  "vstr d12, [%[d], #" O "]\n\t"

// The adjoint: conjugate twiddles on b, c, d, then the adjoint butterfly.
#define KV_VFP_RADIX4_ADJOINT(O)                             \
  "vldr d8, [%[a], #" O "]\n\t"                              \
  "vldr d9, [%[b], #" O "]\n\t"                              \
  "vldr d10, [%[c], #" O "]\n\t"                             \
  "vldr d11, [%[d], #" O "]\n\t"                             \
  "vmul.f32 s24, s18, s0\n\t" /* m1 = b conj(w1) */          \
  "vmla.f32 s24, s19, s1\n\t"                                \
  "vmul.f32 s25, s19, s0\n\t"                                \
  "vmls.f32 s25, s18, s1\n\t"                                \
  "vmul.f32 s26, s20, s2\n\t" /* m2 = c conj(w2) */          \
  "vmla.f32 s26, s21, s3\n\t"                                \
  "vmul.f32 s27, s21, s2\n\t"                                \
  "vmls.f32 s27, s20, s3\n\t"                                \
  "vmul.f32 s28, s22, s4\n\t" /* m3 = d conj(w3) */          \
  "vmla.f32 s28, s23, s5\n\t"                                \
  "vmul.f32 s29, s23, s4\n\t"                                \
  "vmls.f32 s29, s22, s5\n\t"                                \
  "vadd.f32 s18, s16, s26\n\t" /* t0 = a + m2 */             \
  "vadd.f32 s19, s17, s27\n\t"                               \
  "vsub.f32 s16, s16, s26\n\t" /* t2 = a - m2 */             \
  "vsub.f32 s17, s17, s27\n\t"                               \
  "vadd.f32 s20, s24, s28\n\t" /* t1 = m1 + m3 */            \
  "vadd.f32 s21, s25, s29\n\t"                               \
  "vsub.f32 s24, s24, s28\n\t" /* t3 = m1 - m3 */            \
  "vsub.f32 s25, s25, s29\n\t"                               \
  "vadd.f32 s22, s18, s20\n\t" /* y0 = t0 + t1 */            \
  "vadd.f32 s23, s19, s21\n\t"                               \
  "vstr d11, [%[a], #" O "]\n\t"                             \
  "vsub.f32 s18, s18, s20\n\t" /* y2 = t0 - t1 */            \
  "vsub.f32 s19, s19, s21\n\t"                               \
  "vstr d9, [%[c], #" O "]\n\t"                              \
  "vsub.f32 s20, s16, s25\n\t" /* y1 = t2 + i t3 */          \
  "vadd.f32 s21, s17, s24\n\t"                               \
  "vstr d10, [%[b], #" O "]\n\t"                             \
  "vadd.f32 s16, s16, s25\n\t" /* y3 = t2 - i t3 */          \
  "vsub.f32 s17, s17, s24\n\t"                               \
  "vstr d8, [%[d], #" O "]\n\t"

// A radix-4 stage inside the quarters: blocks of four spans of h vectors,
// the four lanes of a vector in turn.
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
          "vldmia %[t]!, {s0-s5}\n\t" KV_VFP_RADIX4_ADJOINT("0") KV_VFP_RADIX4_ADJOINT("8")
              KV_VFP_RADIX4_ADJOINT("16") KV_VFP_RADIX4_ADJOINT("24")
          "add %[a], %[a], #32\n\t"
          "add %[b], %[b], #32\n\t"
          "add %[c], %[c], #32\n\t"
          "add %[d], %[d], #32\n\t"
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [t] "+r"(t), [j] "+r"(j)
          :
          : KV_VFP_CLOBBERS);
    } else {
      asm volatile(
          "1:\n\t"
          "vldmia %[t]!, {s0-s5}\n\t" KV_VFP_RADIX4_FORWARD("0") KV_VFP_RADIX4_FORWARD("8")
              KV_VFP_RADIX4_FORWARD("16") KV_VFP_RADIX4_FORWARD("24")
          "add %[a], %[a], #32\n\t"
          "add %[b], %[b], #32\n\t"
          "add %[c], %[c], #32\n\t"
          "add %[d], %[d], #32\n\t"
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [t] "+r"(t), [j] "+r"(j)
          :
          : KV_VFP_CLOBBERS);
    }
    a = d;
  }
}

// One lane of the three-point butterfly with twiddles (s0-s3; s4 = 1/2, s5 = sqrt(3)/2).
#define KV_VFP_RADIX3_FORWARD(O)                             \
  "vldr d8, [%[a], #" O "]\n\t"                              \
  "vldr d9, [%[b], #" O "]\n\t"                              \
  "vldr d10, [%[c], #" O "]\n\t"                             \
  "vadd.f32 s22, s18, s20\n\t" /* t = b + c */               \
  "vadd.f32 s23, s19, s21\n\t"                               \
  "vsub.f32 s18, s18, s20\n\t" /* b - c */                   \
  "vsub.f32 s19, s19, s21\n\t"                               \
  "vmul.f32 s18, s18, s5\n\t" /* e = k (b - c) */            \
  "vmul.f32 s19, s19, s5\n\t"                                \
  "vadd.f32 s20, s16, s22\n\t" /* y0 = a + t */              \
  "vadd.f32 s21, s17, s23\n\t"                               \
  "vstr d10, [%[a], #" O "]\n\t"                             \
  "vmls.f32 s16, s22, s4\n\t" /* m = a - t/2 */              \
  "vmls.f32 s17, s23, s4\n\t"                                \
  "vadd.f32 s24, s16, s19\n\t" /* m - i e */                 \
  "vsub.f32 s25, s17, s18\n\t"                               \
  "vsub.f32 s26, s16, s19\n\t" /* m + i e */                 \
  "vadd.f32 s27, s17, s18\n\t"                               \
  "vmul.f32 s16, s24, s0\n\t" /* times w1 */                 \
  "vmls.f32 s16, s25, s1\n\t"                                \
  "vmul.f32 s17, s24, s1\n\t"                                \
  "vmla.f32 s17, s25, s0\n\t"                                \
  "vstr d8, [%[b], #" O "]\n\t"                              \
  "vmul.f32 s18, s26, s2\n\t" /* times w2 */                 \
  "vmls.f32 s18, s27, s3\n\t"                                \
  "vmul.f32 s19, s26, s3\n\t"                                \
  "vmla.f32 s19, s27, s2\n\t"                                \
  "vstr d9, [%[c], #" O "]\n\t"

#define KV_VFP_RADIX3_ADJOINT(O)                             \
  "vldr d8, [%[a], #" O "]\n\t"                              \
  "vldr d9, [%[b], #" O "]\n\t"                              \
  "vldr d10, [%[c], #" O "]\n\t"                             \
  "vmul.f32 s22, s18, s0\n\t" /* m1 = b conj(w1) */          \
  "vmla.f32 s22, s19, s1\n\t"                                \
  "vmul.f32 s23, s19, s0\n\t"                                \
  "vmls.f32 s23, s18, s1\n\t"                                \
  "vmul.f32 s24, s20, s2\n\t" /* m2 = c conj(w2) */          \
  "vmla.f32 s24, s21, s3\n\t"                                \
  "vmul.f32 s25, s21, s2\n\t"                                \
  "vmls.f32 s25, s20, s3\n\t"                                \
  "vadd.f32 s18, s22, s24\n\t" /* t = m1 + m2 */             \
  "vadd.f32 s19, s23, s25\n\t"                               \
  "vsub.f32 s22, s22, s24\n\t" /* m1 - m2 */                 \
  "vsub.f32 s23, s23, s25\n\t"                               \
  "vmul.f32 s22, s22, s5\n\t" /* e */                        \
  "vmul.f32 s23, s23, s5\n\t"                                \
  "vadd.f32 s20, s16, s18\n\t" /* y0 = a + t */              \
  "vadd.f32 s21, s17, s19\n\t"                               \
  "vstr d10, [%[a], #" O "]\n\t"                             \
  "vmls.f32 s16, s18, s4\n\t" /* m = a - t/2 */              \
  "vmls.f32 s17, s19, s4\n\t"                                \
  "vsub.f32 s18, s16, s23\n\t" /* y1 = m + i e */            \
  "vadd.f32 s19, s17, s22\n\t"                               \
  "vstr d9, [%[b], #" O "]\n\t"                              \
  "vadd.f32 s16, s16, s23\n\t" /* y2 = m - i e */            \
  "vsub.f32 s17, s17, s22\n\t"                               \
  "vstr d8, [%[c], #" O "]\n\t"

template <bool kAdjoint>
void quarterRadix3(float* x, const float* tw, int32_t blocks, int32_t h) {
  float* a = x;
  for (int32_t block = 0; block < blocks; ++block) {
    float* b = a + 8 * h;
    float* c = b + 8 * h;
    const float* t = tw;
    int32_t j = h;
    if (kAdjoint) {
      asm volatile(
          "vldmia %[k], {s4-s5}\n\t"
          "1:\n\t"
          "vldmia %[t]!, {s0-s3}\n\t" KV_VFP_RADIX3_ADJOINT("0") KV_VFP_RADIX3_ADJOINT("8")
              KV_VFP_RADIX3_ADJOINT("16") KV_VFP_RADIX3_ADJOINT("24")
          "add %[a], %[a], #32\n\t"
          "add %[b], %[b], #32\n\t"
          "add %[c], %[c], #32\n\t"
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+&r"(a), [b] "+&r"(b), [c] "+&r"(c), [t] "+&r"(t), [j] "+&r"(j)
          : [k] "r"(kRadix3Constants)
          : KV_VFP_CLOBBERS);
    } else {
      asm volatile(
          "vldmia %[k], {s4-s5}\n\t"
          "1:\n\t"
          "vldmia %[t]!, {s0-s3}\n\t" KV_VFP_RADIX3_FORWARD("0") KV_VFP_RADIX3_FORWARD("8")
              KV_VFP_RADIX3_FORWARD("16") KV_VFP_RADIX3_FORWARD("24")
          "add %[a], %[a], #32\n\t"
          "add %[b], %[b], #32\n\t"
          "add %[c], %[c], #32\n\t"
          "subs %[j], %[j], #1\n\t"
          "bne 1b\n\t"
          : [a] "+&r"(a), [b] "+&r"(b), [c] "+&r"(c), [t] "+&r"(t), [j] "+&r"(j)
          : [k] "r"(kRadix3Constants)
          : KV_VFP_CLOBBERS);
    }
    a = c;
  }
}

// One lane L (registers of a s(8+2L), b s(16+2L), c s(24+2L)) of the
// three-point butterfly without twiddles, all four lanes of the three
// vectors in registers (s4 = 1/2, s5 = sqrt(3)/2): y0 into c's registers,
// m - i e into b's, m + i e into a's.
#define KV_VFP_RADIX3_LANE(AR, AI, BR, BI, CR, CI) \
  "vadd.f32 s0, " BR ", " CR "\n\t" /* t */        \
  "vadd.f32 s1, " BI ", " CI "\n\t"                \
  "vsub.f32 s2, " BR ", " CR "\n\t" /* b - c */    \
  "vsub.f32 s3, " BI ", " CI "\n\t"                \
  "vmul.f32 s2, s2, s5\n\t" /* e */                \
  "vmul.f32 s3, s3, s5\n\t"                        \
  "vadd.f32 " CR ", " AR ", s0\n\t" /* y0 */       \
  "vadd.f32 " CI ", " AI ", s1\n\t"                \
  "vmls.f32 " AR ", s0, s4\n\t" /* m */            \
  "vmls.f32 " AI ", s1, s4\n\t"                    \
  "vadd.f32 " BR ", " AR ", s3\n\t" /* m - i e */  \
  "vsub.f32 " BI ", " AI ", s2\n\t"                \
  "vsub.f32 " AR ", " AR ", s3\n\t" /* m + i e */  \
  "vadd.f32 " AI ", " AI ", s2\n\t"
#define KV_VFP_RADIX3_VECTORS                                         \
  KV_VFP_RADIX3_LANE("s8", "s9", "s16", "s17", "s24", "s25")         \
  KV_VFP_RADIX3_LANE("s10", "s11", "s18", "s19", "s26", "s27")       \
  KV_VFP_RADIX3_LANE("s12", "s13", "s20", "s21", "s28", "s29")       \
  KV_VFP_RADIX3_LANE("s14", "s15", "s22", "s23", "s30", "s31")

// The radix-3 stage of span 1: `count` triples of vectors side by side; the
// adjoint stores m + i e second and m - i e third.
template <bool kAdjoint>
void quarterRadix3Last(float* x, int32_t count) {
  const float* in = x;
  float* out = x;
  if (kAdjoint) {
    asm volatile(
        "vldmia %[k], {s4-s5}\n\t"
        "1:\n\t"
        "vldmia %[in]!, {s8-s31}\n\t" KV_VFP_RADIX3_VECTORS
        "vstmia %[out]!, {s24-s31}\n\t"
        "vstmia %[out]!, {s8-s15}\n\t"
        "vstmia %[out]!, {s16-s23}\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [in] "+&r"(in), [out] "+&r"(out), [n] "+&r"(count)
        : [k] "r"(kRadix3Constants)
        : KV_VFP_CLOBBERS);
  } else {
    asm volatile(
        "vldmia %[k], {s4-s5}\n\t"
        "1:\n\t"
        "vldmia %[in]!, {s8-s31}\n\t" KV_VFP_RADIX3_VECTORS
        "vstmia %[out]!, {s24-s31}\n\t"
        "vstmia %[out]!, {s16-s23}\n\t"
        "vstmia %[out]!, {s8-s15}\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [in] "+&r"(in), [out] "+&r"(out), [n] "+&r"(count)
        : [k] "r"(kRadix3Constants)
        : KV_VFP_CLOBBERS);
  }
}

// Stage 1 of the forward transform: one value of j a step from the plain
// arrays (eight streams), twiddles (6 floats) per j, the four quarters'
// results stored as one sliced vector.
void forwardFirstVfp(const float* re, const float* im, const float* tw, float* out) {
  constexpr int32_t q = kCorrelationLength / 4;
  const float* ra = re;
  const float* rb = re + q;
  const float* rc = re + 2 * q;
  const float* rd = re + 3 * q;
  const float* ia = im;
  const float* ib = im + q;
  const float* ic = im + 2 * q;
  const float* id = im + 3 * q;
  const float* end = out + 8 * q;
  asm volatile(
      "1:\n\t"
      "vldmia %[ra]!, {s16}\n\t"
      "vldmia %[ia]!, {s17}\n\t"
      "vldmia %[rb]!, {s18}\n\t"
      "vldmia %[ib]!, {s19}\n\t"
      "vldmia %[rc]!, {s20}\n\t"
      "vldmia %[ic]!, {s21}\n\t"
      "vldmia %[rd]!, {s22}\n\t"
      "vldmia %[id]!, {s23}\n\t"
      "vadd.f32 s24, s16, s20\n\t" /* t0 = a + c */
      "vadd.f32 s25, s17, s21\n\t"
      "vsub.f32 s20, s16, s20\n\t" /* t1 = a - c */
      "vsub.f32 s21, s17, s21\n\t"
      "vadd.f32 s26, s18, s22\n\t" /* t2 = b + d */
      "vadd.f32 s27, s19, s23\n\t"
      "vsub.f32 s22, s18, s22\n\t" /* t3 = b - d */
      "vsub.f32 s23, s19, s23\n\t"
      "vadd.f32 s16, s24, s26\n\t" /* y0 = t0 + t2 */
      "vadd.f32 s17, s25, s27\n\t"
      "vsub.f32 s24, s24, s26\n\t" /* t0 - t2 */
      "vsub.f32 s25, s25, s27\n\t"
      "vadd.f32 s26, s20, s23\n\t" /* t1 - i t3 */
      "vsub.f32 s27, s21, s22\n\t"
      "vsub.f32 s28, s20, s23\n\t" /* t1 + i t3 */
      "vadd.f32 s29, s21, s22\n\t"
      "vldmia %[t]!, {s0-s5}\n\t"
      "vmul.f32 s18, s26, s0\n\t" /* y1 */
      "vmls.f32 s18, s27, s1\n\t"
      "vmul.f32 s19, s26, s1\n\t"
      "vmla.f32 s19, s27, s0\n\t"
      "vmul.f32 s20, s24, s2\n\t" /* y2 */
      "vmls.f32 s20, s25, s3\n\t"
      "vmul.f32 s21, s24, s3\n\t"
      "vmla.f32 s21, s25, s2\n\t"
      "vmul.f32 s22, s28, s4\n\t" /* y3 */
      "vmls.f32 s22, s29, s5\n\t"
      "vmul.f32 s23, s28, s5\n\t"
      "vmla.f32 s23, s29, s4\n\t"
      "vstmia %[out]!, {s16-s23}\n\t"
      "cmp %[out], %[end]\n\t"
      "bne 1b\n\t"
      : [ra] "+&r"(ra), [rb] "+&r"(rb), [rc] "+&r"(rc), [rd] "+&r"(rd), [ia] "+&r"(ia), [ib] "+&r"(ib),
        [ic] "+&r"(ic), [id] "+&r"(id), [t] "+&r"(tw), [out] "+&r"(out)
      : [end] "r"(end)
      : KV_VFP_CLOBBERS);
}

// The inverses' last stage: one value of j a step, its vector's four
// quarters times the conjugate twiddles, the adjoint butterfly; outputs j
// and j + M/4 of every step, j + M/2 of the first `third` steps, none from
// 3M/4 on.
#define KV_VFP_INVERSE_LAST                                                \
  "vldmia %[x]!, {s16-s23}\n\t"                                            \
  "vldmia %[t]!, {s0-s5}\n\t"                                              \
  "vmul.f32 s24, s18, s0\n\t" /* m1 */                                     \
  "vmla.f32 s24, s19, s1\n\t"                                              \
  "vmul.f32 s25, s19, s0\n\t"                                              \
  "vmls.f32 s25, s18, s1\n\t"                                              \
  "vmul.f32 s26, s20, s2\n\t" /* m2 */                                     \
  "vmla.f32 s26, s21, s3\n\t"                                              \
  "vmul.f32 s27, s21, s2\n\t"                                              \
  "vmls.f32 s27, s20, s3\n\t"                                              \
  "vmul.f32 s28, s22, s4\n\t" /* m3 */                                     \
  "vmla.f32 s28, s23, s5\n\t"                                              \
  "vmul.f32 s29, s23, s4\n\t"                                              \
  "vmls.f32 s29, s22, s5\n\t"                                              \
  "vadd.f32 s18, s16, s26\n\t" /* t0 = A + m2 */                           \
  "vadd.f32 s19, s17, s27\n\t"                                             \
  "vsub.f32 s16, s16, s26\n\t" /* t2 = A - m2 */                           \
  "vsub.f32 s17, s17, s27\n\t"                                             \
  "vadd.f32 s20, s24, s28\n\t" /* t1 = m1 + m3 */                          \
  "vadd.f32 s21, s25, s29\n\t"                                             \
  "vsub.f32 s24, s24, s28\n\t" /* t3 = m1 - m3 */                          \
  "vsub.f32 s25, s25, s29\n\t"                                             \
  "vadd.f32 s22, s18, s20\n\t" /* y0 */                                    \
  "vadd.f32 s23, s19, s21\n\t"                                             \
  "vstmia %[re0]!, {s22}\n\t"                                              \
  "vstmia %[im0]!, {s23}\n\t"                                              \
  "vsub.f32 s26, s16, s25\n\t" /* y1 = t2 + i t3 */                        \
  "vadd.f32 s27, s17, s24\n\t"                                             \
  "vstmia %[re1]!, {s26}\n\t"                                              \
  "vstmia %[im1]!, {s27}\n\t"

void inverseLastVfp(const float* x, const float* tw, int32_t third, float* re, float* im) {
  float* re0 = re;
  float* im0 = im;
  float* re1 = re + M / 4;
  float* im1 = im + M / 4;
  float* re2 = re + M / 2;
  float* im2 = im + M / 2;
  int32_t first = third;
  int32_t rest = M / 4 - third;
  if (first > 0) {
    asm volatile(
        "1:\n\t" KV_VFP_INVERSE_LAST
        "vsub.f32 s18, s18, s20\n\t" /* y2 = t0 - t1 */
        "vsub.f32 s19, s19, s21\n\t"
        "vstmia %[re2]!, {s18}\n\t"
        "vstmia %[im2]!, {s19}\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [x] "+&r"(x), [t] "+&r"(tw), [re0] "+&r"(re0), [im0] "+&r"(im0), [re1] "+&r"(re1), [im1] "+&r"(im1),
          [re2] "+&r"(re2), [im2] "+&r"(im2), [n] "+&r"(first)
        :
        : KV_VFP_CLOBBERS);
  }
  if (rest > 0) {
    asm volatile(
        "1:\n\t" KV_VFP_INVERSE_LAST
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [x] "+&r"(x), [t] "+&r"(tw), [re0] "+&r"(re0), [im0] "+&r"(im0), [re1] "+&r"(re1), [im1] "+&r"(im1),
          [n] "+&r"(rest)
        :
        : KV_VFP_CLOBBERS);
  }
}

// The decimation: each triple's sum (c = 0), or the adjoint butterfly's m +
// i e (c = 1) or m - i e (c = 2) times conj(w^(c f)), four lanes a step.
void decimateSumVfp(const float* x, float* out) {
  int32_t n = M / 4;
  asm volatile(
      "1:\n\t"
      "vldmia %[x]!, {s8-s31}\n\t"
      "vadd.f32 s0, s16, s24\n\t"
      "vadd.f32 s1, s17, s25\n\t"
      "vadd.f32 s2, s18, s26\n\t"
      "vadd.f32 s3, s19, s27\n\t"
      "vadd.f32 s4, s20, s28\n\t"
      "vadd.f32 s5, s21, s29\n\t"
      "vadd.f32 s6, s22, s30\n\t"
      "vadd.f32 s7, s23, s31\n\t"
      "vadd.f32 s8, s8, s0\n\t"
      "vadd.f32 s9, s9, s1\n\t"
      "vadd.f32 s10, s10, s2\n\t"
      "vadd.f32 s11, s11, s3\n\t"
      "vadd.f32 s12, s12, s4\n\t"
      "vadd.f32 s13, s13, s5\n\t"
      "vadd.f32 s14, s14, s6\n\t"
      "vadd.f32 s15, s15, s7\n\t"
      "vstmia %[out]!, {s8-s15}\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [x] "+&r"(x), [out] "+&r"(out), [n] "+&r"(n)
      :
      : KV_VFP_CLOBBERS);
}

// One lane of the branch: y in (YR, YI) (a's registers for c = 1, b's for c
// = 2) times conj(w), w at byte O of the twiddles, into s0:s1, stored.
#define KV_VFP_BRANCH_TWIDDLE(YR, YI, O)    \
  "vldr d3, [%[t], #" O "]\n\t"             \
  "vmul.f32 s0, " YR ", s6\n\t"             \
  "vmla.f32 s0, " YI ", s7\n\t"             \
  "vmul.f32 s1, " YI ", s6\n\t"             \
  "vmls.f32 s1, " YR ", s7\n\t"             \
  "vstr d0, [%[out], #" O "]\n\t"

template <int32_t kBranch>
void decimateBranchVfp(const float* x, const float* tw, float* out) {
  int32_t n = M / 4;
  if (kBranch == 1) {
    asm volatile(
        "vldmia %[k], {s4-s5}\n\t"
        "1:\n\t"
        "vldmia %[x]!, {s8-s31}\n\t" KV_VFP_RADIX3_VECTORS KV_VFP_BRANCH_TWIDDLE("s8", "s9", "0")
            KV_VFP_BRANCH_TWIDDLE("s10", "s11", "8") KV_VFP_BRANCH_TWIDDLE("s12", "s13", "16")
                KV_VFP_BRANCH_TWIDDLE("s14", "s15", "24")
        "add %[t], %[t], #32\n\t"
        "add %[out], %[out], #32\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [x] "+&r"(x), [t] "+&r"(tw), [out] "+&r"(out), [n] "+&r"(n)
        : [k] "r"(kRadix3Constants)
        : KV_VFP_CLOBBERS);
  } else {
    asm volatile(
        "vldmia %[k], {s4-s5}\n\t"
        "1:\n\t"
        "vldmia %[x]!, {s8-s31}\n\t" KV_VFP_RADIX3_VECTORS KV_VFP_BRANCH_TWIDDLE("s16", "s17", "0")
            KV_VFP_BRANCH_TWIDDLE("s18", "s19", "8") KV_VFP_BRANCH_TWIDDLE("s20", "s21", "16")
                KV_VFP_BRANCH_TWIDDLE("s22", "s23", "24")
        "add %[t], %[t], #32\n\t"
        "add %[out], %[out], #32\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [x] "+&r"(x), [t] "+&r"(tw), [out] "+&r"(out), [n] "+&r"(n)
        : [k] "r"(kRadix3Constants)
        : KV_VFP_CLOBBERS);
  }
}

// The products pass, one frequency a step, its partner from the table.
void productsVfp(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  const int32_t* partner = fftTables().partner(FftLayout::kPairs);
  const float* wp = w;
  int32_t n = kCorrelationLength;
  asm volatile(
      "1:\n\t"
      "ldr r12, [%[partner]], #4\n\t"
      "add r12, %[w], r12, lsl #2\n\t"
      "vldr d9, [r12]\n\t" /* W(-f): s18, s19 */
      "vldmia %[wp]!, {s16-s17}\n\t"
      "vadd.f32 s20, s16, s18\n\t" /* S_A */
      "vsub.f32 s21, s17, s19\n\t"
      "vadd.f32 s22, s17, s19\n\t" /* S_B */
      "vsub.f32 s23, s18, s16\n\t"
      "vldr d12, [%[z0]]\n\t" /* Z0: s24, s25 */
      "vldr d13, [%[z1]]\n\t" /* Z1: s26, s27 */
      "vmul.f32 s0, s24, s20\n\t" /* Z0 conj(S_A) */
      "vmla.f32 s0, s25, s21\n\t"
      "vmul.f32 s1, s25, s20\n\t"
      "vmls.f32 s1, s24, s21\n\t"
      "vstmia %[z0]!, {s0-s1}\n\t"
      "vmul.f32 s2, s26, s20\n\t" /* Z1 conj(S_A) */
      "vmla.f32 s2, s27, s21\n\t"
      "vmul.f32 s3, s27, s20\n\t"
      "vmls.f32 s3, s26, s21\n\t"
      "vstmia %[z1]!, {s2-s3}\n\t"
      "vmul.f32 s4, s24, s22\n\t" /* Z0 conj(S_B) */
      "vmla.f32 s4, s25, s23\n\t"
      "vmul.f32 s5, s25, s22\n\t"
      "vmls.f32 s5, s24, s23\n\t"
      "vstmia %[pb0]!, {s4-s5}\n\t"
      "vmul.f32 s6, s26, s22\n\t" /* Z1 conj(S_B) */
      "vmla.f32 s6, s27, s23\n\t"
      "vmul.f32 s7, s27, s22\n\t"
      "vmls.f32 s7, s26, s23\n\t"
      "vstmia %[pb1]!, {s6-s7}\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [z0] "+&r"(z0), [z1] "+&r"(z1), [wp] "+&r"(wp), [pb0] "+&r"(pb0), [pb1] "+&r"(pb1),
        [partner] "+&r"(partner), [n] "+&r"(n)
      : [w] "r"(w)
      : KV_VFP_CLOBBERS, "r12");
}

void forwardBaseline(const float* re, const float* im, float* spectrum) {
  const FftTables& tables = fftTables();
  forwardFirstVfp(re, im, tables.forwardFirst(FftLayout::kPairs), spectrum);
  static_assert(kForwardRadix[0] == 4 && kForwardRadix[1] == 4 && kForwardRadix[2] == 3 &&
                    kForwardRadix[3] == 3 && kForwardRadix[4] == 3,
                "the stages this code runs");
  constexpr int32_t q = kCorrelationLength / 4;
  quarterRadix4<false>(spectrum, tables.forwardStage(0), q / (4 * kForwardSpan[0]), kForwardSpan[0]);
  quarterRadix4<false>(spectrum, tables.forwardStage(1), q / (4 * kForwardSpan[1]), kForwardSpan[1]);
  quarterRadix3<false>(spectrum, tables.forwardStage(2), q / (3 * kForwardSpan[2]), kForwardSpan[2]);
  quarterRadix3<false>(spectrum, tables.forwardStage(3), q / (3 * kForwardSpan[3]), kForwardSpan[3]);
  quarterRadix3Last<false>(spectrum, q / 3);
}

void productsBaseline(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  productsVfp(z0, z1, w, pb0, pb1);
}

void inverseBaseline(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im) {
  const FftTables& tables = fftTables();
  constexpr int32_t q = M / 4;
  if (c == 0) {
    decimateSumVfp(spectrum, work);
  } else if (c == 1) {
    decimateBranchVfp<1>(spectrum, tables.decimation(FftLayout::kPairs, 1), work);
  } else {
    decimateBranchVfp<2>(spectrum, tables.decimation(FftLayout::kPairs, 2), work);
  }
  static_assert(kDecimatedSpan[3] == 1, "the adjoint of the last stage comes first");
  quarterRadix3Last<true>(work, q / 3);
  quarterRadix3<true>(work, tables.decimatedStage(2), q / (3 * kDecimatedSpan[2]), kDecimatedSpan[2]);
  quarterRadix4<true>(work, tables.decimatedStage(1), q / (4 * kDecimatedSpan[1]), kDecimatedSpan[1]);
  quarterRadix4<true>(work, tables.decimatedStage(0), q / (4 * kDecimatedSpan[0]), kDecimatedSpan[0]);
  const int32_t third = needed > M / 2 ? needed - M / 2 : 0;
  inverseLastVfp(work, tables.decimatedFirst(FftLayout::kPairs), third, re, im);
}
#else
using BaselineFft = FftKernels<ScalarLane, true>;
using BaselineCandidates = CandidateKernels<ScalarLane>;

void forwardBaseline(const float* re, const float* im, float* spectrum) {
  BaselineFft::forward(re, im, fftTables(), spectrum);
}

void productsBaseline(float* z0, float* z1, const float* w, float* pb0, float* pb1) {
  BaselineFft::products(z0, z1, w, fftTables().partner(BaselineFft::kLayout), pb0, pb1);
}

void inverseBaseline(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im) {
  BaselineFft::inverseDecimated(spectrum, c, needed, fftTables(), work, re, im);
}
#endif

#if !defined(__arm__)
// The vector candidate passes, after the energies.
int32_t leaderVectors(const float* y, const double* prefix, int32_t count, float floor, float* e, float* key) {
  windowEnergies(prefix, count, e);
  return BaselineCandidates::leader(y, e, count, floor, key);
}

int32_t survivorsVectors(const float* y, const double*, float* e, int32_t count, const CandidateTest& test,
                         int16_t* out) {
  return BaselineCandidates::survivors(y, e, count, test, out);
}
#else
int32_t leaderVectors(const float* y, const double* prefix, int32_t count, float floor, float* e, float* key) {
  return BaselineCandidates::leader(y, prefix, count, floor, e, key);
}

int32_t survivorsVectors(const float* y, const double* prefix, float* e, int32_t count, const CandidateTest& test,
                         int16_t* out) {
  return BaselineCandidates::survivors(y, prefix, e, count, test, out);
}
#endif

}  // namespace

// Four a step, the two prefix sums of each from loads at fixed offsets.
void windowEnergies(const double* p, int32_t count, float* e) {
  constexpr int32_t kWindow = 512;
#if defined(__arm__)
  const double* hi = p + kWindow;
  int32_t n = count / 4;
  asm volatile(
      "1:\n\t"
      "vldr d0, [%[lo]]\n\t"
      "vldr d4, [%[hi]]\n\t"
      "vldr d1, [%[lo], #24]\n\t"
      "vldr d5, [%[hi], #24]\n\t"
      "vldr d2, [%[lo], #48]\n\t"
      "vldr d6, [%[hi], #48]\n\t"
      "vldr d3, [%[lo], #72]\n\t"
      "vldr d7, [%[hi], #72]\n\t"
      "vsub.f64 d4, d4, d0\n\t"
      "vsub.f64 d5, d5, d1\n\t"
      "vsub.f64 d6, d6, d2\n\t"
      "vsub.f64 d7, d7, d3\n\t"
      "vcvt.f32.f64 s16, d4\n\t"
      "vcvt.f32.f64 s17, d5\n\t"
      "vcvt.f32.f64 s18, d6\n\t"
      "vcvt.f32.f64 s19, d7\n\t"
      "vstmia %[e]!, {s16-s19}\n\t"
      "add %[lo], %[lo], #96\n\t"
      "add %[hi], %[hi], #96\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [lo] "+&r"(p), [hi] "+&r"(hi), [e] "+&r"(e), [n] "+&r"(n)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9");
#else
  for (int32_t k = 0; k < count; ++k) e[k] = static_cast<float>(p[3 * k + kWindow] - p[3 * k]);
#endif
}

extern const CorrelationKernels kBaselineTransforms{"baseline",
#if defined(__SSE2__)
                                       FftLayout::kBlocks,
#else
                                       FftLayout::kPairs,
#endif
                                       forwardBaseline,   productsBaseline, inverseBaseline,
                                       leaderVectors,     survivorsVectors};


}  // namespace kelvane
