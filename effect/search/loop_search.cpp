#include "effect/search/loop_search.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "effect/simd/float_bits.h"
#include "effect/search/search_bounds.h"
#include "effect/search/square_sums.h"

namespace kelvane {
namespace {

using namespace fft_bound;

constexpr int32_t N = kCorrelationLength;
constexpr int32_t kReferencePhase = 0;
// The transforms' output at a lag is 2 N times the correlation: the inverse
// is unnormalised and the products take twice each reference's spectrum.
constexpr double kOutputScale = 2.0 * N;
// The range of peaks the transforms take as they are; others are scaled by a
// power of two into [1, 2) first.
constexpr double kLowestUnscaledPeak = 0x1p-40;
constexpr double kHighestUnscaledPeak = 4.0;
// Rounding allowance of the bound's own float64 arithmetic, and of the
// exact score's addition of the floor, square root and division.
constexpr double kSlack = 0x1p-40;
constexpr double kScoreRounding = 0x1p-49;
// A phase with this many survivors is checked for a period first.
constexpr int32_t kPeriodCheckAbove = 2;

// The float pass's allowances, as the half-window search takes them.
constexpr double kFloatPassError = 2.0 * (kSearchPairs / kFloatPassLanes + kFloatPassExtraDepth) * kFloatUnit;
constexpr double kPairSumError = pairSumError(kSearchPairs);

const SpliceSearch& searchOf(int32_t which) { return which == 0 ? kHeadASearch : kHeadBSearch; }
int32_t pairOf(int32_t phase) { return phase == kPairPhases[0][0] || phase == kPairPhases[0][1] ? 0 : 1; }

// The exact score of a candidate window: both float64 sums in order, term
// by term, as LoopSearch::exactLag takes them.
double exactScore(const float* ref, const float* cand) {
  double cross = 0.0;
  double energy = 0.0;
#if defined(__arm__)
  // On the float unit in assembly (multiply-accumulate rounds the product
  // before the add, as the plain loop does): four pairs a step.
  int32_t n = kSearchPairs / 4;
  asm volatile(
      "vmov.f64 d0, %P[cross]\n\t"
      "vmov.f64 d1, %P[cross]\n\t"
      "1:\n\t"
      "vldmia %[r]!, {s20-s23}\n\t"
      "vldmia %[c]!, {s24-s27}\n\t"
      "vcvt.f64.f32 d2, s20\n\t"
      "vcvt.f64.f32 d6, s24\n\t"
      "vcvt.f64.f32 d3, s21\n\t"
      "vcvt.f64.f32 d7, s25\n\t"
      "vmla.f64 d0, d2, d6\n\t"
      "vmla.f64 d1, d6, d6\n\t"
      "vcvt.f64.f32 d4, s22\n\t"
      "vcvt.f64.f32 d8, s26\n\t"
      "vmla.f64 d0, d3, d7\n\t"
      "vmla.f64 d1, d7, d7\n\t"
      "vcvt.f64.f32 d5, s23\n\t"
      "vcvt.f64.f32 d9, s27\n\t"
      "vmla.f64 d0, d4, d8\n\t"
      "vmla.f64 d1, d8, d8\n\t"
      "vmla.f64 d0, d5, d9\n\t"
      "vmla.f64 d1, d9, d9\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      "vmov.f64 %P[cross], d0\n\t"
      "vmov.f64 %P[energy], d1\n\t"
      : [r] "+&r"(ref), [c] "+&r"(cand), [n] "+&r"(n), [cross] "+&w"(cross), [energy] "=&w"(energy)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13");
#elif defined(__aarch64__)
  // Both sums side by side in a float64 pair, (cross, energy) += (r, c) c,
  // each lane in order; every product of two floats is exact. Eight pairs a
  // step in assembly: each (r, c) widened once, times c taken from its own
  // widened pair by lane.
  static_assert(kSearchPairs % 8 == 0, "whole steps");
  int32_t steps = kSearchPairs / 8;
  float64x2_t sums;
  asm volatile(
      "movi %[sums].2d, #0\n\t"
      "1:\n\t"
      "ldp q16, q17, [%[r]], #32\n\t"
      "ldp q18, q19, [%[c]], #32\n\t"
      "zip1 v20.4s, v16.4s, v18.4s\n\t"  // r0 c0 r1 c1
      "zip2 v21.4s, v16.4s, v18.4s\n\t"
      "zip1 v22.4s, v17.4s, v19.4s\n\t"
      "zip2 v23.4s, v17.4s, v19.4s\n\t"
      "fcvtl v1.2d, v20.2s\n\t"
      "fcvtl2 v2.2d, v20.4s\n\t"
      "fcvtl v3.2d, v21.2s\n\t"
      "fcvtl2 v4.2d, v21.4s\n\t"
      "fcvtl v5.2d, v22.2s\n\t"
      "fcvtl2 v6.2d, v22.4s\n\t"
      "fcvtl v7.2d, v23.2s\n\t"
      "fcvtl2 v24.2d, v23.4s\n\t"
      "fcvtl v25.2d, v18.2s\n\t"  // c0 c1
      "fcvtl2 v26.2d, v18.4s\n\t"
      "fcvtl v27.2d, v19.2s\n\t"
      "fcvtl2 v28.2d, v19.4s\n\t"
      "fmul v1.2d, v1.2d, v25.d[0]\n\t"
      "fmul v2.2d, v2.2d, v25.d[1]\n\t"
      "fmul v3.2d, v3.2d, v26.d[0]\n\t"
      "fmul v4.2d, v4.2d, v26.d[1]\n\t"
      "fmul v5.2d, v5.2d, v27.d[0]\n\t"
      "fmul v6.2d, v6.2d, v27.d[1]\n\t"
      "fmul v7.2d, v7.2d, v28.d[0]\n\t"
      "fmul v24.2d, v24.2d, v28.d[1]\n\t"
      "fadd %[sums].2d, %[sums].2d, v1.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v2.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v3.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v4.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v5.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v6.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v7.2d\n\t"
      "fadd %[sums].2d, %[sums].2d, v24.2d\n\t"
      "subs %w[n], %w[n], #1\n\t"
      "b.ne 1b\n\t"
      : [r] "+&r"(ref), [c] "+&r"(cand), [n] "+&r"(steps), [sums] "=&w"(sums)
      :
      : "cc", "memory", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22",
        "v23", "v24", "v25", "v26", "v27", "v28");
  cross = vgetq_lane_f64(sums, 0);
  energy = vgetq_lane_f64(sums, 1);
#else
  for (int32_t k = 0; k < kSearchPairs; ++k) {
    const double r = ref[k];
    const double c = cand[k];
    cross += r * c;
    energy += c * c;
  }
#endif
  return cross / std::sqrt(kSearchEnergyFloor + energy);
}

#if defined(__aarch64__)
// Two phases' prefix sums side by side in a float64 pair, each lane in order:
// outA[t + 1] = a[0]^2 + ... + a[t]^2, outA[0] = 0, and the same for b.
// Eight samples of each a step, in assembly: the pairs of prefixes go back
// to their phases two by two.
constexpr int32_t kPrefixPairStep = 8;  // count a multiple of this
void prefixSumPair(const float* a, const float* b, int32_t count, double* outA, double* outB) {
  outA[0] = 0.0;
  outB[0] = 0.0;
  double* toA = outA + 1;
  double* toB = outB + 1;
  int32_t steps = count / kPrefixPairStep;
  asm volatile(
      "movi v7.2d, #0\n\t"
      "1:\n\t"
      "ldp q16, q17, [%[a]], #32\n\t"
      "ldp q18, q19, [%[b]], #32\n\t"
      "zip1 v20.4s, v16.4s, v18.4s\n\t"  // a0 b0 a1 b1
      "zip2 v21.4s, v16.4s, v18.4s\n\t"
      "zip1 v22.4s, v17.4s, v19.4s\n\t"
      "zip2 v23.4s, v17.4s, v19.4s\n\t"
      "fcvtl v0.2d, v20.2s\n\t"
      "fcvtl2 v1.2d, v20.4s\n\t"
      "fcvtl v2.2d, v21.2s\n\t"
      "fcvtl2 v3.2d, v21.4s\n\t"
      "fcvtl v4.2d, v22.2s\n\t"
      "fcvtl2 v5.2d, v22.4s\n\t"
      "fcvtl v6.2d, v23.2s\n\t"
      "fcvtl2 v24.2d, v23.4s\n\t"
      "fmul v0.2d, v0.2d, v0.2d\n\t"
      "fmul v1.2d, v1.2d, v1.2d\n\t"
      "fmul v2.2d, v2.2d, v2.2d\n\t"
      "fmul v3.2d, v3.2d, v3.2d\n\t"
      "fmul v4.2d, v4.2d, v4.2d\n\t"
      "fmul v5.2d, v5.2d, v5.2d\n\t"
      "fmul v6.2d, v6.2d, v6.2d\n\t"
      "fmul v24.2d, v24.2d, v24.2d\n\t"
      // The running sums, v7 carried from step to step.
      "fadd v0.2d, v7.2d, v0.2d\n\t"
      "fadd v1.2d, v0.2d, v1.2d\n\t"
      "fadd v2.2d, v1.2d, v2.2d\n\t"
      "fadd v3.2d, v2.2d, v3.2d\n\t"
      "fadd v4.2d, v3.2d, v4.2d\n\t"
      "fadd v5.2d, v4.2d, v5.2d\n\t"
      "fadd v6.2d, v5.2d, v6.2d\n\t"
      "fadd v7.2d, v6.2d, v24.2d\n\t"
      "zip1 v16.2d, v0.2d, v1.2d\n\t"
      "zip1 v18.2d, v2.2d, v3.2d\n\t"
      "zip1 v20.2d, v4.2d, v5.2d\n\t"
      "zip1 v22.2d, v6.2d, v7.2d\n\t"
      "zip2 v17.2d, v0.2d, v1.2d\n\t"
      "zip2 v19.2d, v2.2d, v3.2d\n\t"
      "zip2 v21.2d, v4.2d, v5.2d\n\t"
      "zip2 v23.2d, v6.2d, v7.2d\n\t"
      "stp q16, q18, [%[toA]], #32\n\t"
      "stp q20, q22, [%[toA]], #32\n\t"
      "stp q17, q19, [%[toB]], #32\n\t"
      "stp q21, q23, [%[toB]], #32\n\t"
      "subs %w[n], %w[n], #1\n\t"
      "b.ne 1b\n\t"
      : [a] "+&r"(a), [b] "+&r"(b), [toA] "+&r"(toA), [toB] "+&r"(toB), [n] "+&r"(steps)
      :
      : "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21",
        "v22", "v23", "v24");
}
#else
// out[t + 1] = x[0]^2 + ... + x[t]^2 in float64, in order, out[0] = 0.
void prefixSums(const float* x, int32_t count, double* out) {
  out[0] = 0.0;
#if defined(__arm__)
  static_assert(kSegmentLength % 8 == 0, "whole steps");
  double* to = out + 1;
  int32_t n = count / 8;
  asm volatile(
      "vsub.f64 d15, d15, d15\n\t"
      "1:\n\t"
      "vldmia %[x]!, {s16-s23}\n\t"
      "vcvt.f64.f32 d0, s16\n\t"
      "vcvt.f64.f32 d1, s17\n\t"
      "vmla.f64 d15, d0, d0\n\t"
      "vcvt.f64.f32 d2, s18\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d1, d1\n\t"
      "vcvt.f64.f32 d3, s19\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d2, d2\n\t"
      "vcvt.f64.f32 d4, s20\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d3, d3\n\t"
      "vcvt.f64.f32 d5, s21\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d4, d4\n\t"
      "vcvt.f64.f32 d6, s22\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d5, d5\n\t"
      "vcvt.f64.f32 d7, s23\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d6, d6\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "vmla.f64 d15, d7, d7\n\t"
      "vstmia %[to]!, {d15}\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [x] "+&r"(x), [to] "+&r"(to), [n] "+&r"(n)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d15");
#else
  double sum = 0.0;
  for (int32_t t = 0; t < count; ++t) {
    sum += static_cast<double>(x[t]) * static_cast<double>(x[t]);
    out[t + 1] = sum;
  }
#endif
}
#endif


// A reference's energy, which only bounds take: in order, or on aarch64 in
// another order (square_sums.h).
double sumOfSquares(const float* x, int32_t count) {
#if defined(__aarch64__)
  static_assert(kSearchPairs % kAnyOrderStep == 0, "whole steps");
  return squaresAnyOrder(x, count);
#else
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) sum += static_cast<double>(x[k]) * static_cast<double>(x[k]);
  return sum;
#endif
}

// x times 2^e exactly (unless the result is subnormal), in float32 steps
// whose factors are normal floats, found once for a stretch.
class PowerOfTwo {
 public:
  // |e| at most 300, as for any float's exponent.
  explicit PowerOfTwo(int32_t e) {
    while (e > 100) {
      factors[count++] = 0x1p100f;
      e -= 100;
    }
    while (e < -100) {
      factors[count++] = 0x1p-100f;
      e += 100;
    }
    factors[count++] = std::ldexp(1.0f, e);
  }
  void scale(const float* x, int32_t n, float* out) const {
    int32_t k = 0;
#if defined(__aarch64__)
    for (; k + 4 <= n; k += 4) {
      float32x4_t v = vld1q_f32(x + k);
      for (int32_t f = 0; f < count; ++f) v = vmulq_n_f32(v, factors[f]);
      vst1q_f32(out + k, v);
    }
#endif
    for (; k < n; ++k) {
      float v = x[k];
      for (int32_t f = 0; f < count; ++f) v *= factors[f];
      out[k] = v;
    }
  }

 private:
  float factors[4] = {};
  int32_t count = 0;
};

// Whether x[k] and x[k + d] have the same bits for every k < count: four
// words a step (sixteen on aarch64), their differences ORed together.
bool periodic(const float* x, int32_t d, int32_t count) {
  const float* y = x + d;
  int32_t k = 0;
#if defined(__aarch64__)
  // Sixteen words a step, in vectors.
  for (; k + 16 <= count; k += 16) {
    const float32x4x4_t a = vld1q_f32_x4(x + k);
    const float32x4x4_t b = vld1q_f32_x4(y + k);
    uint32x4_t differ[4];
    for (int32_t j = 0; j < 4; ++j) {
      differ[j] = veorq_u32(vreinterpretq_u32_f32(a.val[j]), vreinterpretq_u32_f32(b.val[j]));
    }
    if (vmaxvq_u32(vorrq_u32(vorrq_u32(differ[0], differ[1]), vorrq_u32(differ[2], differ[3]))) != 0) return false;
  }
#endif
  for (; k + 4 <= count; k += 4) {
    if (((bitsOf(x[k]) ^ bitsOf(y[k])) | (bitsOf(x[k + 1]) ^ bitsOf(y[k + 1])) |
         (bitsOf(x[k + 2]) ^ bitsOf(y[k + 2])) | (bitsOf(x[k + 3]) ^ bitsOf(y[k + 3]))) != 0) {
      return false;
    }
  }
  for (; k < count; ++k) {
    if (bitsOf(x[k]) != bitsOf(y[k])) return false;
  }
  return true;
}

// The float32 exclusion test's constants for one stream (see
// CandidateTest), or k = 0 where it would not be sound: a mark not above 0,
// or numbers outside the range where every float32 value stays normal.
// mark: the best score over (1 + score rounding) in the outputs' scale.
CandidateTest candidateTest(double mark, double radius, double prefixError) {
  CandidateTest test{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const double mark2 = mark * mark;
  const double f = mark2 * kSearchEnergyFloor * (1.0 - kSlack);
  if (!(mark > 0.0) || !(f >= 0x1p-96 && mark2 <= 0x1p96 && radius <= 0x1p44)) return test;
  const double g = mark2 * (1.0 - 2.0 * kUnit) * (1.0 - gammaDouble(kSearchPairs)) * (1.0 - kSlack);
  const double h = mark2 * prefixError * (1.0 + kSlack);
  // Rounded outwards to float32.
  test.radius = std::nextafter(static_cast<float>(radius), std::numeric_limits<float>::infinity());
  test.h = std::nextafter(static_cast<float>(h), std::numeric_limits<float>::infinity());
  test.f = std::nextafter(static_cast<float>(f), 0.0f);
  test.g = std::nextafter(static_cast<float>(g), 0.0f);
  test.k = 1.0f + 0x1p-18f;
  return test;
}

}  // namespace

LoopSearch::LoopSearch() {
  for (int32_t s = 0; s < 2; ++s) {
    const SpliceSearch& search = searchOf(s);
    for (int32_t r = 0; r < kSearchSampleStep; ++r) {
      CandidateStream& stream = streams[s][r];
      stream.first = 0;
      while (candidateStart(search, stream.first) % kSearchSampleStep != r) ++stream.first;
      stream.count = (candidateCount(search) - stream.first + kSearchSampleStep - 1) / kSearchSampleStep;
      stream.last = candidateLag(search, stream.first) / 3;
      stream.remainder = candidateLag(search, stream.first) % 3;
    }
  }
}

float* LoopSearch::streamOutputs(int32_t which, int32_t r) {
  const CandidateStream& stream = streams[which][r];
  return lags[which][pairOf(r)][r == kPairPhases[pairOf(r)][0] ? 0 : 1] + (stream.last - stream.count + 1);
}

double LoopSearch::estimate(const SpliceSearch& search, int32_t i) const {
  const int32_t which = this->which(search);
  const int32_t r = candidateStart(search, i) % kSearchSampleStep;
  const CandidateStream& stream = streams[which][r];
  const int32_t k = (i - stream.first) / kSearchSampleStep;
  const float* out = lags[which][pairOf(r)][r == kPairPhases[pairOf(r)][0] ? 0 : 1];
  return static_cast<double>(out[stream.last - k]) * toLoop;
}

double LoopSearch::radius(const SpliceSearch& search, int32_t i) const {
  const int32_t which = this->which(search);
  const int32_t r = candidateStart(search, i) % kSearchSampleStep;
  return outputRadius[which][r] * toLoop;
}

int32_t LoopSearch::exactLag(const float* loop, const SpliceSearch& search) {
  double bestScore = kNoScore;
  int32_t bestLag = search.fallbackLag;
  const float* reference = loop + search.referenceStart;
  for (int32_t lag = search.firstLag; lag <= search.lastLag; lag += kSearchLagStep) {
    const float* cand = reference - lag;
    double crossSum = 0.0;
    double energySum = 0.0;
    for (int32_t k = 0; k < kSearchPairs; ++k) {
      const double r = reference[kSearchSampleStep * k];
      const double c = cand[kSearchSampleStep * k];
      crossSum += r * c;
      energySum += c * c;
    }
    const double score = crossSum / std::sqrt(kSearchEnergyFloor + energySum);
    if (score > bestScore) {
      bestScore = score;
      bestLag = lag;
    }
  }
  return bestLag;
}

void LoopSearch::setLoop(const float* loop, const SearchKernels& set) {
  const uint32_t bits = set.splitPhases(loop, phases[0], phases[1], phases[2], phases[3], kPhaseLength);
  phasesWritten(loop, bits, set);
}

void LoopSearch::phasesWritten(const float* loop, uint32_t bits, const SearchKernels& set) {
  kernels = &set;
  loopSamples = loop;
  maxBits = bits;
  // An infinity or NaN anywhere: no bound holds, the exact search decides.
  finiteLoop = maxBits < kInfinityBits;
  transformed = false;
  if (!finiteLoop) return;
#if defined(__aarch64__)
  static_assert(kSegmentLength % kPrefixPairStep == 0 && kSearchSampleStep % 2 == 0, "whole steps, phases in pairs");
  for (int32_t r = 0; r < kSearchSampleStep; r += 2) {
    prefixSumPair(phases[r] + kSegmentStart[r], phases[r + 1] + kSegmentStart[r + 1], kSegmentLength, prefix[r],
                  prefix[r + 1]);
  }
#else
  for (int32_t r = 0; r < kSearchSampleStep; ++r) prefixSums(phases[r] + kSegmentStart[r], kSegmentLength, prefix[r]);
#endif
}

int32_t LoopSearch::which(const SpliceSearch& search) const {
  if (search.referenceStart == kHeadASearch.referenceStart && search.firstLag == kHeadASearch.firstLag &&
      search.lastLag == kHeadASearch.lastLag && search.fallbackLag == kHeadASearch.fallbackLag) {
    return 0;
  }
  if (search.referenceStart == kHeadBSearch.referenceStart && search.firstLag == kHeadBSearch.firstLag &&
      search.lastLag == kHeadBSearch.lastLag && search.fallbackLag == kHeadBSearch.fallbackLag) {
    return 1;
  }
  return -1;
}

int32_t LoopSearch::bestLag(const SpliceSearch& search) {
  if (which(search) < 0) return exactLag(loopSamples, search);
  if (!transformed) transform();
  return decide(search);
}

// The transforms and, for every candidate of both searches, its estimate and
// the radius within which the exact sum of products lies.
void LoopSearch::transform() {
  transformed = true;
  if (!finiteLoop) return;
  const CorrelationKernels& set = *kernels->transforms;
  const double peak = floatOf(maxBits);
  const float* in[kSearchSampleStep];
  int32_t e = 0;
  const float* refWindow[2];
  for (int32_t s = 0; s < 2; ++s) refWindow[s] = phases[kReferencePhase] + searchOf(s).referenceStart / kSearchSampleStep;
  if (peak > 0.0 && (peak < kLowestUnscaledPeak || peak > kHighestUnscaledPeak)) {
    // The segments into the scratch of the last two products, which the
    // transforms do not use yet. The float unit multiplies, so that what it
    // flushes is what the exact sums see.
    e = -std::ilogb(peak);
    const PowerOfTwo factor(e);
    float* to = spectrum[3];
    static_assert(kSearchSampleStep * kSegmentLength <= 2 * kSpectrumFloats, "the scaled copies fit their scratch");
    for (int32_t r = 0; r < kSearchSampleStep; ++r, to += kSegmentLength) {
      factor.scale(phases[r] + kSegmentStart[r], kSegmentLength, to);
      in[r] = to;
    }
    for (int32_t s = 0; s < 2; ++s) factor.scale(refWindow[s], kSearchPairs, reference[s]);
  } else {
    for (int32_t r = 0; r < kSearchSampleStep; ++r) in[r] = phases[r] + kSegmentStart[r];
    for (int32_t s = 0; s < 2; ++s) std::memcpy(reference[s], refWindow[s], kSearchPairs * sizeof(float));
  }
  scale = std::ldexp(1.0, e);
  for (int32_t p = 0; p < 2; ++p) set.forward(in[kPairPhases[p][0]], in[kPairPhases[p][1]], spectrum[p]);
  set.forward(reference[0], reference[1], spectrum[2]);
  set.products(spectrum[0], spectrum[1], spectrum[2], spectrum[3], spectrum[4]);

  // The bound (docs/loop-search-bound.md), in the transforms' scale, from the
  // inputs' norms: the float64 sums of squares, rounded up.
  const double scale2 = scale * scale;
  const double sqrtN = std::sqrt(static_cast<double>(N)) * (1.0 + kSlack);
  double segment2[kSearchSampleStep];
  for (int32_t r = 0; r < kSearchSampleStep; ++r) {
    segment2[r] = prefix[r][kSegmentLength] * (1.0 + gammaDouble(kSegmentLength)) * scale2 * (1.0 + kSlack);
  }
  double reference2[2];
  for (int32_t s = 0; s < 2; ++s) {
    referenceEnergy[s] = sumOfSquares(refWindow[s], kSearchPairs);
    reference2[s] = referenceEnergy[s] * (1.0 + gammaDouble(kSearchPairs)) * scale2 * (1.0 + kSlack);
  }
  // Inputs the transforms may flush that the float64 sums keep.
  auto inputFlush = [&](int32_t reals) { return 2.0 * sqrtN * kTiny * std::sqrt(static_cast<double>(reals)); };
  const double w = std::sqrt(reference2[0] + reference2[1]);
  const double eW = kForwardError * sqrtN * w + inputFlush(2 * kSearchPairs) + kTransformFlush;
  double z[2], eZ[2];
  for (int32_t p = 0; p < 2; ++p) {
    z[p] = std::sqrt(segment2[kPairPhases[p][0]] + segment2[kPairPhases[p][1]]);
    eZ[p] = kForwardError * sqrtN * z[p] + inputFlush(2 * kSegmentLength) + kTransformFlush;
  }
  const double productFlush = 3.0 * kSqrt2 * (1.0 + kUnit) * kTiny * sqrtN;
  const double sqrtReference = std::sqrt(static_cast<double>(kSearchPairs)) * (1.0 + kSlack);
  const double sqrtSegment = std::sqrt(2.0 * kSegmentLength) * (1.0 + kSlack);
  // Every value the transforms hold is at most the norm of its stage's
  // vector, itself at most sqrt(N) (1 + epsilon) times the input's plus the
  // flush allowance: kept below 2^120, no float32 can overflow (else the
  // literal search decides).
  constexpr double kLargestValue = 0x1p120;
  bool finite = sqrtN * w * (1.0 + kForwardError) + eW < kLargestValue;
  for (int32_t p = 0; p < 2; ++p) finite = finite && sqrtN * z[p] * (1.0 + kForwardError) + eZ[p] < kLargestValue;
  for (int32_t s = 0; s < 2; ++s) {
    const double ref = std::sqrt(reference2[s]);
    const double eS = 2.0 * eW + kUnit * (2.0 * sqrtN * ref + 2.0 * eW) + kSqrt2 * kTiny * sqrtN;
    // |S(f)| <= twice the reference's 1-norm, <= sqrt(512) times its 2-norm.
    const double maxS = 2.0 * sqrtReference * ref + eS;
    double pairRadius[2];
    for (int32_t p = 0; p < 2; ++p) {
      const double maxZ = sqrtSegment * z[p];
      const double q = maxS * (sqrtN * z[p] + eZ[p]);
      const double productNorm = (1.0 + kSqrt2 * gamma(2)) * q + productFlush;
      finite = finite && sqrtN * productNorm * (1.0 + kInverseError) + kTransformFlush < kLargestValue;
      const double inverse = kInverseError * sqrtN * productNorm + kTransformFlush;
      const double products = sqrtN * (kSqrt2 * gamma(2) * q + productFlush);
      const double spectra = sqrtN * (maxS * eZ[p] + maxZ * eS);
      pairRadius[p] = inverse + products + spectra;
    }
    for (int32_t r = 0; r < kSearchSampleStep; ++r) {
      // The exact sum's own rounding, by Cauchy-Schwarz, in the output's scale.
      const double literal = gammaDouble(kSearchPairs) * ref * std::sqrt(segment2[r]) * kOutputScale;
      outputRadius[s][r] = (pairRadius[pairOf(r)] + literal) * (1.0 + kSlack);
      finite = finite && outputRadius[s][r] < kLargestValue;
    }
  }
  toLoop = 1.0 / (kOutputScale * scale2);
  if (!finite) {
    finiteLoop = false;
    return;
  }
  for (int32_t s = 0; s < 2; ++s) {
    for (int32_t p = 0; p < 2; ++p) {
      const float* product = p == 0 ? spectrum[s == 0 ? 0 : 3] : spectrum[s == 0 ? 1 : 4];
      set.inverse(product, streams[s][kPairPhases[p][0]].remainder, kLagsNeeded, work, lags[s][p][0], lags[s][p][1]);
    }
  }
}

// A window bitwise equal to an earlier candidate's has its score and comes
// later: it cannot win, whether or not the earlier one is still in reach.
// Of one phase's survivors (output indices, so the latest candidate first),
// keeps those that may win. With many, the two earliest give a period; where
// the phase repeats with it over all of them, every survivor a period after
// another candidate goes. Then each one equal to the phase's previous
// candidate, three samples further on in it.
int32_t LoopSearch::distinctWindows(const SpliceSearch& search, int32_t r, int16_t* list, int32_t count) const {
  const CandidateStream& stream = streams[which(search)][r];
  auto startOf = [&](int32_t k) {
    return candidateStart(search, stream.first + kSearchSampleStep * (stream.count - 1 - k)) / kSearchSampleStep;
  };
  // The list runs from the lowest start up.
  int32_t from = 0;
  if (count > kPeriodCheckAbove) {
    const int32_t high = startOf(list[count - 1]);
    const int32_t d = high - startOf(list[count - 2]);
    const int32_t low = startOf(list[0]);
    // Every window up to high - d then equals the one d further on.
    if (periodic(phases[r] + low, d, high - d + kSearchPairs - low)) {
      from = count - 1;
      while (from > 0 && startOf(list[from - 1]) > high - d) --from;
    }
  }
  int32_t kept = 0;
  for (int32_t s = from; s < count; ++s) {
    if (list[s] + 1 < stream.count && periodic(phases[r] + startOf(list[s]), 3, kSearchPairs)) continue;
    list[kept++] = list[s];
  }
  return kept;
}

int32_t LoopSearch::decide(const SpliceSearch& search) {
  const int32_t which = this->which(search);
  // An infinity or NaN anywhere, or another search: the exact one decides.
  if (!finiteLoop || which < 0) return exactLag(loopSamples, search);
  const int32_t count = candidateCount(search);
  const float* ref = phases[kReferencePhase] + search.referenceStart / kSearchSampleStep;
  scored = 0;
  // Every product is then +-0 and every sum +0: every score is +0 and the first lag wins.
  if (referenceEnergy[which] == 0.0) return search.firstLag;

  // Every candidate's window energy from the prefix sums, and the leader,
  // the candidate with the best estimated score.
  const CorrelationKernels& set = *kernels->transforms;
  int32_t leader = 0;
  float leaderKey = -std::numeric_limits<float>::infinity();
  for (int32_t r = 0; r < kSearchSampleStep; ++r) {
    const CandidateStream& stream = streams[which][r];
    float* const y = streamOutputs(which, r);
    float* const e = streamEnergy[r];
    const double* const p = prefix[r] + stream.remainder + 3 * (stream.last - stream.count + 1);
    // Whole vectors: the padding never leads and is never a survivor.
    const int32_t padded = (stream.count + 3) & ~3;
    for (int32_t k = stream.count; k < padded; ++k) y[k] = -std::numeric_limits<float>::max();
    float key;
    const int32_t k = set.leader(y, p, padded, static_cast<float>(kSearchEnergyFloor), e, &key);
    if (key > leaderKey) {
      leaderKey = key;
      leader = stream.first + kSearchSampleStep * (stream.count - 1 - k);
    }
  }
  const double leaderScore = exactScore(ref, window(search, leader));
  ++scored;
  // No score above kNoScore: the fallback lag, before every candidate, leads.
  double best = leaderScore > kNoScore ? leaderScore : kNoScore;
  int32_t lead = leaderScore > kNoScore ? leader : -1;

  // A candidate is dropped when its score's upper bound falls short: below the
  // best for one before the candidate that holds it, not above it for one
  // after (the first wins ties). The float32 test first, where its numbers
  // are all normal floats; the float64 bound for what it leaves.
  auto outOfReach = [&](int32_t i, double bound) { return i < lead ? bound < best : bound <= best; };
  // T / (1 + score rounding) in the outputs' scale.
  const double mark = best / (toLoop * (1.0 + kScoreRounding));
  int32_t n = 0;
  for (int32_t r = 0; r < kSearchSampleStep; ++r) {
    const CandidateStream& stream = streams[which][r];
    const float* const y = streamOutputs(which, r);
    float* const e = streamEnergy[r];
    const double* const p = prefix[r] + stream.remainder + 3 * (stream.last - stream.count + 1);
    const double radius = outputRadius[which][r];
    // The prefix sums' rounding, for every window of the phase.
    const double prefixError = 2.0 * gammaDouble(kSegmentLength) * prefix[r][kSegmentLength] * (1.0 + kSlack);
    int32_t survivors;
    const CandidateTest test = candidateTest(mark, radius, prefixError);
    if (test.k > 0.0f) {
      survivors = set.survivors(y, p, e, (stream.count + 3) & ~3, test, streamSurvivors);
    } else {
      // Every energy is needed.
      windowEnergies(p, (stream.count + 3) & ~3, e);
      survivors = stream.count;
      for (int32_t k = 0; k < survivors; ++k) streamSurvivors[k] = static_cast<int16_t>(k);
    }
    survivors = distinctWindows(search, r, streamSurvivors, survivors);
    for (int32_t s = 0; s < survivors; ++s) {
      const int32_t k = streamSurvivors[s];
      const int32_t i = stream.first + kSearchSampleStep * (stream.count - 1 - k);
      if (i == leader) continue;
      const double c = (static_cast<double>(y[k]) + radius) * toLoop;
      const double top = c + std::fabs(c) * kSlack;
      // The float energy within its own rounding of the float64 one.
      const double en = e[k];
      const double error = (2.0 * kUnit * en + prefixError) * (1.0 + kSlack);
      double bound;
      if (top >= 0.0) {
        const double least = en - error > 0.0 ? en - error : 0.0;
        const double low = least * (1.0 - gammaDouble(kSearchPairs)) * (1.0 - kSlack);
        bound = top / std::sqrt(kSearchEnergyFloor + low) * (1.0 + kScoreRounding);
      } else {
        const double high = (en + error) * (1.0 + gammaDouble(kSearchPairs)) * (1.0 + kSlack);
        bound = top / std::sqrt(kSearchEnergyFloor + high) * (1.0 - kScoreRounding);
      }
      if (outOfReach(i, bound)) continue;
      upper[i] = bound;
      lower[i] = en;  // the energy, until the float pass bounds the score
      contenders[n++] = static_cast<int16_t>(i);
    }
    runEnd[r] = n;
  }
  if (n == 0) return leaderScore > kNoScore ? search.firstLag + kSearchLagStep * leader : search.fallbackLag;
  // Into the exact search's order: each phase's run comes latest first, so
  // the runs merge from their ends.
  int32_t at[kSearchSampleStep];
  for (int32_t r = 0; r < kSearchSampleStep; ++r) at[r] = runEnd[r] - 1;
  for (int32_t c = 0; c < n; ++c) {
    int32_t from = -1;
    for (int32_t r = 0; r < kSearchSampleStep; ++r) {
      const int32_t floor = r == 0 ? 0 : runEnd[r - 1];
      if (at[r] >= floor && (from < 0 || contenders[at[r]] < contenders[at[from]])) from = r;
    }
    ordered[c] = contenders[at[from]--];
  }
  std::memcpy(contenders, ordered, static_cast<std::size_t>(n) * sizeof contenders[0]);

  // The float pass over the survivors, with its own bound.
  const SearchKernels& floatPass = *kernels;
  const double refEnergyHi = referenceEnergy[which] * (1.0 + 2.0 * kPairSumError);
  const double crossScale = (kFloatPassError + kPairSumError) * std::sqrt(refEnergyHi);
  const double flushLoss = 2.0 * kSearchPairs * kFlushLoss * (1.0 + static_cast<double>(floatOf(maxBits)));
  for (int32_t c = 0; c < n; c += 4) {
    int32_t i[4];
    for (int32_t k = 0; k < 4; ++k) i[k] = contenders[c + k < n ? c + k : n - 1];
    double cross[4];
    floatPass.crossFloat4(ref, window(search, i[0]), window(search, i[1]), window(search, i[2]), window(search, i[3]),
                    kSearchPairs, cross);
    for (int32_t k = 0; k < 4 && c + k < n; ++k) {
      const int32_t r = candidateStart(search, i[k]) % kSearchSampleStep;
      const double e = lower[i[k]];
      const double error =
          (2.0 * kUnit * std::fabs(e) + 2.0 * gammaDouble(kSegmentLength) * prefix[r][kSegmentLength]) *
          (1.0 + kSlack);
      double lo = cross[k], hi;
      floatPass.loopScoreBounds(&lo, &e, &error, &hi, 1, kSearchEnergyFloor, kPairSumError, crossScale, flushLoss);
      lower[i[k]] = lo;
      if (!(upper[i[k]] <= hi)) upper[i[k]] = hi;
    }
  }
  // A survivor whose lower bound beats the best holds a better score: the
  // best of those, scored exactly, becomes the mark.
  int32_t better = -1;
  for (int32_t c = 0; c < n; ++c) {
    const int32_t i = contenders[c];
    if (lower[i] > best && (better < 0 || lower[i] > lower[better])) better = i;
  }
  double betterScore = 0.0;
  if (better >= 0) {
    betterScore = exactScore(ref, window(search, better));
    ++scored;
    if (betterScore > best || (betterScore == best && better < lead)) {
      best = betterScore;
      lead = better;
    }
  }
  // What is still in reach, scored exactly in order, the leader among them.
  int32_t bestLag = search.fallbackLag;
  double bestScore = kNoScore;
  bool leaderDone = false;
  for (int32_t c = 0; c <= n; ++c) {
    const int32_t i = c < n ? contenders[c] : count;
    if (!leaderDone && leader < i) {
      leaderDone = true;
      if (leaderScore > bestScore) {
        bestScore = leaderScore;
        bestLag = search.firstLag + kSearchLagStep * leader;
      }
    }
    if (c == n) break;
    if (i != better && outOfReach(i, upper[i])) continue;
    double score = betterScore;
    if (i != better) {
      score = exactScore(ref, window(search, i));
      ++scored;
    }
    if (score > bestScore) {
      bestScore = score;
      bestLag = search.firstLag + kSearchLagStep * i;
    }
  }
  return bestLag;
}

}  // namespace kelvane
