#include "effect/loop_search.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "effect/freeze_engine.h"

namespace kelvane {
namespace {

// Every product of two floats is exact in float64, so the literal sums and any
// other float64 sum of the same products differ only by summation rounding.
// Each allowance below is at least twice the textbook bound for its sum.
constexpr double kFloatUnit = 0x1p-24;
constexpr double kDoubleUnit = 0x1p-53;
constexpr int32_t kFloatLanes = 16;
// In the float pass each product is rounded once and passes through at most
// 512 / 16 additions into its accumulator and 4 more combining them.
constexpr double kFloatPassError = 2.0 * (kSearchPairs / kFloatLanes + 8) * kFloatUnit;
constexpr double kPairSumError = 2.0 * (kSearchPairs + 2) * kDoubleUnit;  // one float64 sum of 512 terms
constexpr double kRunningSumError = 4.0 * (kPhaseLength + 2) * kDoubleUnit;  // two running sums, subtracted
// Float products and sums that flush to zero or go subnormal lose up to this
// much each, whatever their size; scaled by the largest magnitude it also covers
// inputs that are themselves flushed.
constexpr double kFlushLoss = 0x1p-122;
constexpr double kScoreSlack = 0x1p-40;  // the divisions and roots of the bounds themselves
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int32_t kRefineAbove = 4;  // more contenders than this get a float64 pass first
constexpr int32_t kInterleave = 4;

struct ScoreBounds {
  double lo;
  double hi;
};

// Bounds of the literal score cross / sqrt(floor + energy) when the literal
// cross sum lies within crossError of cross and the exact energy within
// energyErr of e.
ScoreBounds scoreBounds(double cross, double crossError, double e, double energyErr) {
  const double eLo = std::fmax(e - energyErr, 0.0) * (1.0 - kPairSumError);
  const double eHi = (e + energyErr) * (1.0 + kPairSumError);
  const double dLo = std::sqrt(kSearchEnergyFloor + eLo) * (1.0 - kScoreSlack);
  const double dHi = std::sqrt(kSearchEnergyFloor + eHi) * (1.0 + kScoreSlack);
  const double xLo = cross - crossError;
  const double xHi = cross + crossError;
  double lo = xLo >= 0.0 ? xLo / dHi : xLo / dLo;
  double hi = xHi >= 0.0 ? xHi / dLo : xHi / dHi;
  lo -= std::fabs(lo) * kScoreSlack;
  hi += std::fabs(hi) * kScoreSlack;
  // Written so that NaN falls through too: nothing is known then.
  if (!(lo >= -std::numeric_limits<double>::max() && hi <= std::numeric_limits<double>::max())) {
    return {-kInfinity, kInfinity};
  }
  return {lo, hi};
}

// Several independent accumulators: vectorizes, and hides the add latency on
// in-order cores.
float crossFloat(const float* ref, const float* cand) {
  float acc[kFloatLanes] = {};
  for (int32_t k = 0; k < kSearchPairs; k += kFloatLanes) {
    for (int32_t j = 0; j < kFloatLanes; ++j) acc[j] += ref[k + j] * cand[k + j];
  }
  for (int32_t width = kFloatLanes / 2; width > 0; width /= 2) {
    for (int32_t j = 0; j < width; ++j) acc[j] += acc[j + width];
  }
  return acc[0];
}

double crossDouble(const float* ref, const float* cand) {
  constexpr int32_t kLanes = 8;
  double acc[kLanes] = {};
  for (int32_t k = 0; k < kSearchPairs; k += kLanes) {
    for (int32_t j = 0; j < kLanes; ++j) acc[j] += static_cast<double>(ref[k + j]) * static_cast<double>(cand[k + j]);
  }
  for (int32_t width = kLanes / 2; width > 0; width /= 2) {
    for (int32_t j = 0; j < width; ++j) acc[j] += acc[j + width];
  }
  return acc[0];
}

// The literal scores of kInterleave candidates side by side. Each candidate's
// sums still run one term after the other in the literal order, so each score
// is bit-identical to the literal one; only the latency is shared.
void literalScores(const float* ref, const float* const* cand, double* score) {
  double cross[kInterleave] = {};
  double sumSquares[kInterleave] = {};
  for (int32_t k = 0; k < kSearchPairs; ++k) {
    const double r = ref[k];
    for (int32_t c = 0; c < kInterleave; ++c) {
      const double v = cand[c][k];
      cross[c] += r * v;
      sumSquares[c] += v * v;
    }
  }
  for (int32_t c = 0; c < kInterleave; ++c) score[c] = cross[c] / std::sqrt(kSearchEnergyFloor + sumSquares[c]);
}

bool sameWindow(const float* a, const float* b) { return std::memcmp(a, b, kSearchPairs * sizeof(float)) == 0; }

}  // namespace

int32_t LoopSearch::bestLag(const float* loop, const SpliceSearch& search) {
  if (search.lastLag < search.firstLag) return search.fallbackLag;
  const int32_t count = (search.lastLag - search.firstLag) / kSearchLagStep + 1;
  const int32_t firstStart = search.referenceStart - search.firstLag;  // of candidate 0; later ones start earlier
  const int32_t lastStart = firstStart - (count - 1) * kSearchLagStep;
  const int32_t windowSpan = (kSearchPairs - 1) * kSearchSampleStep + 1;
  if (count > kMaxSearchCandidates || lastStart < 0 || search.referenceStart < 0 ||
      search.referenceStart + windowSpan > kLoopLength || firstStart + windowSpan > kLoopLength) {
    return FreezeEngine::bestSpliceLag(loop, search);
  }

  uint32_t maxBits = 0;
  for (int32_t m = 0; m < kPhaseLength; ++m) {
    for (int32_t p = 0; p < kSearchSampleStep; ++p) {
      const float v = loop[kSearchSampleStep * m + p];
      phase[p][m] = v;
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      bits &= 0x7fffffffu;
      maxBits = bits > maxBits ? bits : maxBits;
    }
  }
  // An infinity or NaN anywhere: no bound holds, the literal search decides.
  if (maxBits >= 0x7f800000u) return FreezeEngine::bestSpliceLag(loop, search);
  float maxAbs;
  std::memcpy(&maxAbs, &maxBits, sizeof maxAbs);
  const double flushLoss = kSearchPairs * 2.0 * kFlushLoss * (1.0 + static_cast<double>(maxAbs));

  const float* ref = &phase[search.referenceStart % kSearchSampleStep][search.referenceStart / kSearchSampleStep];
  auto window = [&](int32_t i) {
    const int32_t s = firstStart - kSearchLagStep * i;
    return &phase[s % kSearchSampleStep][s / kSearchSampleStep];
  };
  double refEnergy = 0.0;
  for (int32_t k = 0; k < kSearchPairs; ++k) refEnergy += static_cast<double>(ref[k]) * static_cast<double>(ref[k]);
  const double refEnergyHi = refEnergy * (1.0 + 2.0 * kPairSumError);

  for (int32_t i = 0; i < count; ++i) upper[i] = crossFloat(ref, window(i));

  // Candidate energies from two running sums per phase (the window's end and
  // its start), walked in increasing window position.
  double best = -kInfinity;  // the largest lower bound
  for (int32_t p = 0; p < kSearchSampleStep; ++p) {
    int32_t i = ((firstStart - p) * 3 % 4 + 4) % 4;  // 3 is its own inverse modulo 4
    if (i >= count) continue;
    i += (count - 1 - i) / 4 * 4;
    const float* column = phase[p];
    double below = 0.0, through = 0.0;
    int32_t belowAt = 0, throughAt = 0;
    for (; i >= 0; i -= 4) {
      const int32_t m = (firstStart - kSearchLagStep * i) / kSearchSampleStep;
      for (; belowAt < m; ++belowAt) below += static_cast<double>(column[belowAt]) * column[belowAt];
      for (; throughAt < m + kSearchPairs; ++throughAt) through += static_cast<double>(column[throughAt]) * column[throughAt];
      const double e = through - below;
      const double eErr = kRunningSumError * through;
      energy[i] = e;
      energyError[i] = eErr;
      const double crossBound = std::sqrt(refEnergyHi * (e + eErr) * (1.0 + kPairSumError));
      const double crossError = (kFloatPassError + kPairSumError) * crossBound + flushLoss;
      const ScoreBounds b = scoreBounds(upper[i], crossError, e, eErr);
      upper[i] = b.hi;
      best = b.lo > best ? b.lo : best;
    }
  }

  // Only a candidate whose upper bound reaches the best lower bound can hold
  // the greatest literal score; the first of those that do is the winner.
  int32_t numContenders = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (upper[i] >= best) contenders[numContenders++] = static_cast<int16_t>(i);
  }

  if (numContenders > kRefineAbove) {
    // Tighter bounds from float64 products, exact like the literal ones.
    double refined = best;
    for (int32_t c = 0; c < numContenders; ++c) {
      const int32_t i = contenders[c];
      const double crossBound = std::sqrt(refEnergyHi * (energy[i] + energyError[i]) * (1.0 + kPairSumError));
      const ScoreBounds b = scoreBounds(crossDouble(ref, window(i)), 2.0 * kPairSumError * crossBound, energy[i],
                                        energyError[i]);
      upper[i] = b.hi < upper[i] ? b.hi : upper[i];
      refined = b.lo > refined ? b.lo : refined;
    }
    int32_t kept = 0;
    for (int32_t c = 0; c < numContenders; ++c) {
      if (upper[contenders[c]] >= refined) contenders[kept++] = contenders[c];
    }
    numContenders = kept;
  }

  // A window bitwise equal to the previous contender's has the same score and
  // comes later, so it cannot be the first maximum.
  int32_t kept = numContenders > 0 ? 1 : 0;
  for (int32_t c = 1; c < numContenders; ++c) {
    if (!sameWindow(window(contenders[c]), window(contenders[kept - 1]))) contenders[kept++] = contenders[c];
  }
  numContenders = kept;

  double bestScore = kNoScore;
  int32_t bestLag = search.fallbackLag;
  for (int32_t c = 0; c < numContenders; c += kInterleave) {
    const float* cand[kInterleave];
    for (int32_t j = 0; j < kInterleave; ++j) {
      cand[j] = window(contenders[c + j < numContenders ? c + j : numContenders - 1]);
    }
    double score[kInterleave];
    literalScores(ref, cand, score);
    for (int32_t j = 0; j < kInterleave && c + j < numContenders; ++j) {
      if (score[j] > bestScore) {
        bestScore = score[j];
        bestLag = search.firstLag + kSearchLagStep * contenders[c + j];
      }
    }
  }
  return bestLag;
}

}  // namespace kelvane
