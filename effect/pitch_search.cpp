#include "effect/pitch_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "effect/float_search.h"
#include "effect/pitch_voice.h"

namespace kelvane {
namespace {

// As in the loop-point search: products of two floats are exact in float64, so
// the sums differ only by summation rounding; each allowance is at least twice
// the textbook bound.
constexpr double kFloatUnit = 0x1p-24;
constexpr double kDoubleUnit = 0x1p-53;
constexpr int32_t kPaddedPairs = (kMaxComparePairs + kFloatPassLanes - 1) / kFloatPassLanes * kFloatPassLanes;
constexpr int32_t kSpan = kSearchCandidates - 1 + kPaddedPairs;  // every candidate window, end to end
constexpr int32_t kGroupCandidates = 32;
constexpr int32_t kCrossGroups = (kSearchCandidates + kGroupCandidates - 1) / kGroupCandidates;
constexpr int32_t kSpanPadding = kCrossGroups * kGroupCandidates - kSearchCandidates;  // read by the last group only
constexpr double kRunningSumError = 4.0 * (kSpan + 2) * kDoubleUnit;
constexpr double kFlushLoss = 0x1p-122;  // per float operation that flushes or goes subnormal
constexpr double kScoreSlack = 0x1p-40;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// distancePenalty of every offset, computed once when the library loads with
// the same float32 operations.
struct PenaltyTable {
  PenaltyTable() {
    for (int32_t q = 0; q < kSearchCandidates; ++q) value[q] = distancePenalty(-kSearchRadius + kSearchStep * q);
  }
  float value[kSearchCandidates];
};
const PenaltyTable kPenalties;

// x / 2 rounded up and down, for negative x too.
int32_t ceilHalf(int32_t x) { return (x + (x & 1)) / 2; }
int32_t floorHalf(int32_t x) { return (x - (x & 1)) / 2; }

// Bounds of each literal float64 correlation cross / sqrt(floor + refEnergy
// (floor + energy)), as float32 scores with the penalty added. With D the
// denominator from the energy here and d the largest relative difference
// between D and the literal denominator, |literal - cross / D| <= (crossError /
// D + |cross / D| d) / (1 - d) while d < 1, and by Cauchy-Schwarz crossError / D
// is at most crossScale (1 + d) + flushLoss / D. For d of 1 or more the radius
// is infinite; a non-finite correlation gives NaN or infinite bounds, which the
// selection takes as unknown. Conversion to float32 and the float32 penalty
// add are monotonic, so the float32 score lies between the bounds converted and
// added the same way. Written without branches so that it vectorizes.
inline void correlationBoundsBody(const double* cross, const double* energy, double energyError, double refEnergy,
                                  double pairSumError, double crossScale, double flushLoss, float* lower,
                                  float* upper) {
  for (int32_t q = 0; q < kSearchCandidates; ++q) {
    const double e = (energy[q] + std::fabs(energy[q])) * 0.5;  // a rounding below 0 counts as 0
    const double inverse = 1.0 / std::sqrt(kCorrelationFloor + refEnergy * (kCandidateEnergyFloor + e));
    const double corr = cross[q] * inverse;
    const double d =
        refEnergy * (pairSumError * (std::fabs(energy[q]) + energyError) + energyError) * (inverse * inverse) +
        kScoreSlack;
    const double room = 1.0 - d;
    const double growth = 1.0 / ((room + std::fabs(room)) * 0.5);  // 1 / (1 - d), or infinity
    const double radius =
        (crossScale * (1.0 + d) + flushLoss * inverse + std::fabs(corr) * d) * growth * (1.0 + kScoreSlack) +
        std::fabs(corr) * kScoreSlack;
    lower[q] = static_cast<float>(corr - radius) + kPenalties.value[q];
    upper[q] = static_cast<float>(corr + radius) + kPenalties.value[q];
  }
}

void correlationBounds(const double* cross, const double* energy, double energyError, double refEnergy,
                       double pairSumError, double crossScale, double flushLoss, float* lower, float* upper) {
  correlationBoundsBody(cross, energy, energyError, refEnergy, pairSumError, crossScale, flushLoss, lower, upper);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void correlationBoundsWide(const double* cross, const double* energy,
                                                           double energyError, double refEnergy,
                                                           double pairSumError, double crossScale,
                                                           double flushLoss, float* lower, float* upper) {
  correlationBoundsBody(cross, energy, energyError, refEnergy, pairSumError, crossScale, flushLoss, lower, upper);
}
#else
void correlationBoundsWide(const double* cross, const double* energy, double energyError, double refEnergy,
                           double pairSumError, double crossScale, double flushLoss, float* lower, float* upper) {
  correlationBoundsBody(cross, energy, energyError, refEnergy, pairSumError, crossScale, flushLoss, lower, upper);
}
#endif

}  // namespace

static_assert(kSearchStep == 2 && kSearchRadius % 2 == 0, "offsets are the even numbers up to the radius");

int32_t PitchVoice::silentBestOffset(int32_t baseInt, int32_t n) {
  // The penalty falls strictly with |k|, so the valid offset nearest 0 wins,
  // the negative one of two equally near. Valid offsets are the even k in
  // [-340, 340] with n + 8 <= baseInt + k <= 7592.
  const int32_t lo = std::max(2 * ceilHalf(n + kCandidateMargin - baseInt), -kSearchRadius);
  const int32_t hi = std::min(2 * floorHalf(kMaxCandidateDelay - baseInt), kSearchRadius);
  if (lo > hi) return 0;  // none valid: the nominal jump
  if (lo > 0) return lo;
  if (hi < 0) return hi;
  return 0;
}

int32_t PitchVoice::fastBestOffset(int32_t baseInt, int32_t dInt, int32_t n) const {
  const int32_t pairs = n > 0 ? (n + kCompareStep - 1) / kCompareStep : 0;
  if (pairs > kMaxComparePairs) return bestOffset(baseInt, dInt, n);
  const int32_t paddedPairs = (pairs + kFloatPassLanes - 1) / kFloatPassLanes * kFloatPassLanes;
  const int32_t w = writeIndex;

  // Every second sample, unwrapped: ref is what the read position is about to
  // play, and candidate k = -340 + 2q starts at span[340 - q]. Zeros pad ref
  // to whole float lanes, so the padding adds nothing to any sum.
  float ref[kPaddedPairs];
  float spanPadded[kSpanPadding + kSpan];
  for (int32_t t = 0; t < kSpanPadding; ++t) spanPadded[t] = 0.0f;
  float* const span = spanPadded + kSpanPadding;
  const int32_t spanLength = kSearchCandidates - 1 + paddedPairs;
  const int32_t spanStart = w - baseInt - kSearchRadius;
  uint32_t maxBits = 0;
  uint32_t refBits = 0;
  for (int32_t j = 0; j < paddedPairs; ++j) {
    const float r = j < pairs ? delayLine[(w - dInt + kCompareStep * j) & kDelayLineMask] : 0.0f;
    ref[j] = r;
    uint32_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    bits &= 0x7fffffffu;
    refBits |= bits;
    maxBits = bits > maxBits ? bits : maxBits;
  }
  for (int32_t t = 0; t < spanLength; ++t) {
    const float c = delayLine[(spanStart + kCompareStep * t) & kDelayLineMask];
    span[t] = c;
    uint32_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    bits &= 0x7fffffffu;
    maxBits = bits > maxBits ? bits : maxBits;
  }
  // An infinity or NaN: no bound holds, the literal search decides.
  if (maxBits >= 0x7f800000u) return bestOffset(baseInt, dInt, n);

  float bestScore = kInitialBestScore;
  int32_t best = 0;
  if (refBits == 0) {
    // A silent reference: every cross sum and the reference energy are 0, so
    // every correlation is exactly 0 and the penalty alone decides.
    for (int32_t q = 0; q < kSearchCandidates; ++q) {
      const int32_t k = -kSearchRadius + kSearchStep * q;
      const int32_t cd = baseInt + k;
      if (cd < n + kCandidateMargin || cd > kMaxCandidateDelay) continue;
      const float score = 0.0f + distancePenalty(k);
      if (score > bestScore) {
        bestScore = score;
        best = k;
      }
    }
    return best;
  }

  double refEnergy = 0.0;  // summed exactly as the literal sums it
  for (int32_t j = 0; j < pairs; ++j) refEnergy += static_cast<double>(ref[j]) * static_cast<double>(ref[j]);
  float maxAbs;
  std::memcpy(&maxAbs, &maxBits, sizeof maxAbs);
  const double floatPassError = 2.0 * (slidingCrossDepth(paddedPairs) + 2) * kFloatUnit;
  const double pairSumError = 2.0 * (pairs + 2) * kDoubleUnit;
  const double flushLoss = 2.0 * paddedPairs * kFlushLoss * (1.0 + static_cast<double>(maxAbs));
  // The exact reference energy is within the sum error of the literal one.
  const double crossScale = (floatPassError + pairSumError) * std::sqrt(1.0 + 2.0 * pairSumError);

  // Each candidate's float32 score lies in [lower, upper]; when both are the
  // same float, that is the score.
  float lower[kSearchCandidates];
  float upper[kSearchCandidates];
  // Thirty-two candidates at a time, q0 to q0 + 31, starting at span[340 - q0]
  // down to span[340 - q0 - 31]; the last group reads into the zero padding
  // before the span, for candidates that do not exist.
  double cross[kCrossGroups * kGroupCandidates];
  for (int32_t group = 0; group < kCrossGroups; ++group) {
    const int32_t q0 = kGroupCandidates * group;
    slidingCross32(ref, span + (kSearchCandidates - 1 - q0 - (kGroupCandidates - 1)), paddedPairs, cross + q0);
  }
  // Candidate energies from two running sums along the span (candidate q
  // starts at span[340 - q]).
  double energy[kSearchCandidates];
  double through = 0.0;
  for (int32_t t = 0; t < pairs; ++t) through += static_cast<double>(span[t]) * span[t];
  double below = 0.0;
  for (int32_t t0 = 0;; ++t0) {
    energy[kSearchCandidates - 1 - t0] = through - below;
    if (t0 == kSearchCandidates - 1) break;
    below += static_cast<double>(span[t0]) * span[t0];
    through += static_cast<double>(span[t0 + pairs]) * span[t0 + pairs];
  }
  const double energyError = kRunningSumError * through;  // through only grows

  if (wideVectors()) {
    correlationBoundsWide(cross, energy, energyError, refEnergy, pairSumError, crossScale, flushLoss, lower, upper);
  } else {
    correlationBounds(cross, energy, energyError, refEnergy, pairSumError, crossScale, flushLoss, lower, upper);
  }
  // Only the candidates with n + 8 <= baseInt + k <= 7592 count: q from
  // qFirst to qLast.
  const int32_t qFirst = std::max(ceilHalf(n + kCandidateMargin - baseInt + kSearchRadius), 0);
  const int32_t qLast = std::min(floorHalf(kMaxCandidateDelay - baseInt + kSearchRadius), kSearchCandidates - 1);
  float most = -std::numeric_limits<float>::infinity();  // the largest lower bound; NaN never counts
  for (int32_t q = qFirst; q <= qLast; ++q) most = lower[q] > most ? lower[q] : most;

  // Only a candidate whose upper bound reaches the largest lower bound can
  // hold the greatest score; in order, strictly greater wins, as literally.
  for (int32_t q = qFirst; q <= qLast; ++q) {
    if (upper[q] < most) continue;  // a NaN bound stays in
    const int32_t k = -kSearchRadius + kSearchStep * q;
    float score = lower[q];
    if (!(lower[q] == upper[q])) {
      const float* cand = span + (kSearchCandidates - 1 - q);
      double cross = 0.0;
      double candEnergy = 0.0;
      for (int32_t j = 0; j < pairs; ++j) {
        const double r = ref[j];
        const double c = cand[j];
        cross += r * c;
        candEnergy += c * c;
      }
      candEnergy = kCandidateEnergyFloor + candEnergy;
      const float corr = static_cast<float>(cross / std::sqrt(kCorrelationFloor + refEnergy * candEnergy));
      score = corr + distancePenalty(k);
    }
    if (score > bestScore) {
      bestScore = score;
      best = k;
    }
  }
  return best;
}

}  // namespace kelvane
