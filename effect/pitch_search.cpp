#include "effect/pitch_search.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "effect/pitch_voice.h"

namespace kelvane {
namespace {

// As in the loop-point search: products of two floats are exact in float64, so
// the sums differ only by summation rounding; each allowance is at least twice
// the textbook bound.
constexpr double kFloatUnit = 0x1p-24;
constexpr double kDoubleUnit = 0x1p-53;
constexpr int32_t kFloatLanes = 16;
constexpr int32_t kPaddedPairs = (kMaxComparePairs + kFloatLanes - 1) / kFloatLanes * kFloatLanes;
constexpr int32_t kSpan = kSearchCandidates - 1 + kPaddedPairs;  // every candidate window, end to end
constexpr double kRunningSumError = 4.0 * (kSpan + 2) * kDoubleUnit;
constexpr double kFlushLoss = 0x1p-122;  // per float operation that flushes or goes subnormal
constexpr double kScoreSlack = 0x1p-40;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

float crossFloat(const float* ref, const float* cand, int32_t paddedPairs) {
  float acc[kFloatLanes] = {};
  for (int32_t k = 0; k < paddedPairs; k += kFloatLanes) {
    for (int32_t j = 0; j < kFloatLanes; ++j) acc[j] += ref[k + j] * cand[k + j];
  }
  for (int32_t width = kFloatLanes / 2; width > 0; width /= 2) {
    for (int32_t j = 0; j < width; ++j) acc[j] += acc[j + width];
  }
  return acc[0];
}

// Bounds of the literal correlation cross / sqrt(floor + refEnergy x (floor +
// energy)) when the literal cross sum lies within crossError of cross and the
// exact candidate energy within energyErr of e; refEnergy is the literal's own.
void correlationBounds(double cross, double crossError, double e, double energyErr, double pairSumError,
                       double refEnergy, double& lo, double& hi) {
  const double eLo = std::fmax(e - energyErr, 0.0) * (1.0 - pairSumError);
  const double eHi = (e + energyErr) * (1.0 + pairSumError);
  const double dLo =
      std::sqrt(kCorrelationFloor + refEnergy * (kCandidateEnergyFloor + eLo)) * (1.0 - kScoreSlack);
  const double dHi =
      std::sqrt(kCorrelationFloor + refEnergy * (kCandidateEnergyFloor + eHi)) * (1.0 + kScoreSlack);
  const double xLo = cross - crossError;
  const double xHi = cross + crossError;
  lo = xLo >= 0.0 ? xLo / dHi : xLo / dLo;
  hi = xHi >= 0.0 ? xHi / dLo : xHi / dHi;
  lo -= std::fabs(lo) * kScoreSlack;
  hi += std::fabs(hi) * kScoreSlack;
  if (!(lo >= -std::numeric_limits<double>::max() && hi <= std::numeric_limits<double>::max())) {
    lo = -kInfinity;
    hi = kInfinity;
  }
}

}  // namespace

int32_t PitchVoice::fastBestOffset(int32_t baseInt, int32_t dInt, int32_t n) const {
  const int32_t pairs = n > 0 ? (n + kCompareStep - 1) / kCompareStep : 0;
  if (pairs > kMaxComparePairs) return bestOffset(baseInt, dInt, n);
  const int32_t paddedPairs = (pairs + kFloatLanes - 1) / kFloatLanes * kFloatLanes;
  const int32_t w = writeIndex;

  // Every second sample, unwrapped: ref is what the read position is about to
  // play, and candidate k = -340 + 2q starts at span[340 - q]. Zeros pad ref
  // to whole float lanes, so the padding adds nothing to any sum.
  float ref[kPaddedPairs];
  float span[kSpan];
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
  const double floatPassError = 2.0 * (paddedPairs / kFloatLanes + 8) * kFloatUnit;
  const double pairSumError = 2.0 * (pairs + 2) * kDoubleUnit;
  const double flushLoss = 2.0 * paddedPairs * kFlushLoss * (1.0 + static_cast<double>(maxAbs));
  const double refEnergyHi = refEnergy * (1.0 + 2.0 * pairSumError);

  // Each candidate's float32 score lies in [lower, upper]; when both are the
  // same float, that is the score.
  float lower[kSearchCandidates];
  float upper[kSearchCandidates];
  float most = -std::numeric_limits<float>::infinity();  // the largest lower bound
  double below = 0.0, through = 0.0;
  int32_t belowAt = 0, throughAt = 0;
  for (int32_t q = kSearchCandidates - 1; q >= 0; --q) {
    const int32_t k = -kSearchRadius + kSearchStep * q;
    const int32_t cd = baseInt + k;
    const int32_t t0 = kSearchCandidates - 1 - q;
    for (; belowAt < t0; ++belowAt) below += static_cast<double>(span[belowAt]) * span[belowAt];
    for (; throughAt < t0 + pairs; ++throughAt) through += static_cast<double>(span[throughAt]) * span[throughAt];
    if (cd < n + kCandidateMargin || cd > kMaxCandidateDelay) continue;
    const double e = through - below;
    const double eErr = kRunningSumError * through;
    const double crossBound = std::sqrt(refEnergyHi * (e + eErr) * (1.0 + pairSumError));
    const double crossError = (floatPassError + pairSumError) * crossBound + flushLoss;
    double lo, hi;
    correlationBounds(crossFloat(ref, span + t0, paddedPairs), crossError, e, eErr, pairSumError, refEnergy, lo,
                      hi);
    const float penalty = distancePenalty(k);
    lower[q] = static_cast<float>(lo) + penalty;
    upper[q] = static_cast<float>(hi) + penalty;
    most = lower[q] > most ? lower[q] : most;
  }

  // Only a candidate whose upper bound reaches the largest lower bound can
  // hold the greatest score; in order, strictly greater wins, as literally.
  for (int32_t q = 0; q < kSearchCandidates; ++q) {
    const int32_t k = -kSearchRadius + kSearchStep * q;
    const int32_t cd = baseInt + k;
    if (cd < n + kCandidateMargin || cd > kMaxCandidateDelay || !(upper[q] >= most)) continue;
    float score = lower[q];
    if (lower[q] != upper[q]) {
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
