#include "effect/loop_search.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "effect/float_search.h"
#include "effect/freeze_engine.h"

namespace kelvane {
namespace {

// Every product of two floats is exact in float64, so the literal sums and any
// other float64 sum of the same products differ only by summation rounding.
// Each allowance below is at least twice the textbook bound for its sum.
constexpr double kFloatUnit = 0x1p-24;
constexpr double kDoubleUnit = 0x1p-53;
constexpr double kFloatPassError =
    2.0 * (kSearchPairs / kFloatPassLanes + kFloatPassExtraDepth) * kFloatUnit;
constexpr double kPairSumError = 2.0 * (kSearchPairs + 2) * kDoubleUnit;  // one float64 sum of 512 terms
// One sliding step of a window energy: two sums of three, an add and a subtract.
constexpr double kSlideStepError = 8.0 * kDoubleUnit;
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

// Bounds from the float pass, lower into cross and upper into upper. With D =
// sqrt(floor + energy) and d the largest relative difference between D and the
// literal denominator, |literal - cross / D| <= (crossError / D + |cross / D|
// d) / (1 - d) while d < 1, and by Cauchy-Schwarz crossError / D is at most
// crossScale (1 + d) + flushLoss / D. For d of 1 or more the radius is
// infinite; a non-finite score gives NaN or infinite bounds, which the
// selection takes as unknown. Written without branches so that it vectorizes.
inline void fastBoundsBody(double* cross, const double* energy, const double* energyError, double* upper,
                           int32_t count, double crossScale, double flushLoss) {
  for (int32_t i = 0; i < count; ++i) {
    const double e = (energy[i] + std::fabs(energy[i])) * 0.5;  // a rounding below 0 counts as 0
    const double inverse = 1.0 / std::sqrt(kSearchEnergyFloor + e);
    const double score = cross[i] * inverse;
    // The literal energy is within its sum error of the exact one, which is
    // within energyError of the one here.
    const double d =
        (kPairSumError * (std::fabs(energy[i]) + energyError[i]) + energyError[i]) * (inverse * inverse) +
        kScoreSlack;
    const double room = 1.0 - d;
    const double growth = 1.0 / ((room + std::fabs(room)) * 0.5);  // 1 / (1 - d), or infinity
    const double radius =
        (crossScale * (1.0 + d) + flushLoss * inverse + std::fabs(score) * d) * growth * (1.0 + kScoreSlack) +
        std::fabs(score) * kScoreSlack;
    cross[i] = score - radius;
    upper[i] = score + radius;
  }
}

void fastBounds(double* cross, const double* energy, const double* energyError, double* upper, int32_t count,
                double crossScale, double flushLoss) {
  fastBoundsBody(cross, energy, energyError, upper, count, crossScale, flushLoss);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void fastBoundsWide(double* cross, const double* energy,
                                                    const double* energyError, double* upper, int32_t count,
                                                    double crossScale, double flushLoss) {
  fastBoundsBody(cross, energy, energyError, upper, count, crossScale, flushLoss);
}
#else
void fastBoundsWide(double* cross, const double* energy, const double* energyError, double* upper, int32_t count,
                    double crossScale, double flushLoss) {
  fastBoundsBody(cross, energy, energyError, upper, count, crossScale, flushLoss);
}
#endif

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

void LoopSearch::setLoop(const float* loop) {
  loopSamples = loop;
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
  finiteLoop = maxBits < 0x7f800000u;
  float maxAbs;
  std::memcpy(&maxAbs, &maxBits, sizeof maxAbs);
  // Two float operations per pair, each of which may flush.
  flushLoss = 2.0 * kSearchPairs * kFlushLoss * (1.0 + static_cast<double>(maxAbs));
}

int32_t LoopSearch::bestLag(const SpliceSearch& search) {
  if (search.lastLag < search.firstLag) return search.fallbackLag;
  const int32_t count = (search.lastLag - search.firstLag) / kSearchLagStep + 1;
  const int32_t firstStart = search.referenceStart - search.firstLag;  // of candidate 0; later ones start earlier
  const int32_t lastStart = firstStart - (count - 1) * kSearchLagStep;
  const int32_t windowSpan = (kSearchPairs - 1) * kSearchSampleStep + 1;
  if (!finiteLoop || count > kMaxSearchCandidates || lastStart < 0 || search.referenceStart < 0 ||
      search.referenceStart + windowSpan > kLoopLength || firstStart + windowSpan > kLoopLength) {
    return FreezeEngine::bestSpliceLag(loopSamples, search);
  }

  const float* ref = &phase[search.referenceStart % kSearchSampleStep][search.referenceStart / kSearchSampleStep];
  auto window = [&](int32_t i) {
    const int32_t s = firstStart - kSearchLagStep * i;
    return &phase[s % kSearchSampleStep][s / kSearchSampleStep];
  };
  double refEnergy = 0.0;
  for (int32_t k = 0; k < kSearchPairs; ++k) refEnergy += static_cast<double>(ref[k]) * static_cast<double>(ref[k]);
  const double refEnergyHi = refEnergy * (1.0 + 2.0 * kPairSumError);

  for (int32_t i = 0; i < count; i += 4) {
    const int32_t last = count - 1;
    double out[4];
    crossFloat4(ref, window(i), window(i + 1 < last ? i + 1 : last), window(i + 2 < last ? i + 2 : last),
                window(i + 3 < last ? i + 3 : last), kSearchPairs, out);
    for (int32_t c = 0; c < 4 && i + c < count; ++c) cross[i + c] = out[c];
  }

  // Candidate energies: per phase, the windows step by three samples, so each
  // energy is the previous one plus three squares in, three out; the rounding
  // of every step is added up as it goes. The four phases run side by side.
  int32_t next[kSearchSampleStep];  // next candidate of each phase, earliest window first
  int32_t at[kSearchSampleStep];    // its window start in its phase column
  double e[kSearchSampleStep] = {};
  double err[kSearchSampleStep];
  int32_t steps = 0;
  for (int32_t p = 0; p < kSearchSampleStep; ++p) {
    int32_t i = ((firstStart - p) * 3 % 4 + 4) % 4;  // 3 is its own inverse modulo 4
    if (i < count) i += (count - 1 - i) / 4 * 4;
    next[p] = i;
    at[p] = i < count ? (firstStart - kSearchLagStep * i) / kSearchSampleStep : 0;
    steps = i < count && i / 4 + 1 > steps ? i / 4 + 1 : steps;
  }
  for (int32_t k = 0; k < kSearchPairs; ++k) {
    for (int32_t p = 0; p < kSearchSampleStep; ++p) {
      const double v = phase[p][at[p] + k];
      e[p] += v * v;
    }
  }
  for (int32_t p = 0; p < kSearchSampleStep; ++p) err[p] = kPairSumError * e[p];
  for (int32_t t = 0; t < steps; ++t) {
    for (int32_t p = 0; p < kSearchSampleStep; ++p) {
      if (next[p] < 0 || next[p] >= count) continue;
      energy[next[p]] = e[p];
      energyError[next[p]] = err[p];
      next[p] -= 4;
      if (next[p] < 0) continue;
      const float* c = phase[p] + at[p];
      const double in = static_cast<double>(c[kSearchPairs]) * c[kSearchPairs] +
                        static_cast<double>(c[kSearchPairs + 1]) * c[kSearchPairs + 1] +
                        static_cast<double>(c[kSearchPairs + 2]) * c[kSearchPairs + 2];
      const double out = static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                         static_cast<double>(c[2]) * c[2];
      e[p] = e[p] + in - out;
      err[p] += kSlideStepError * (in + out + std::fabs(e[p]));
      at[p] += kSearchLagStep;
    }
  }

  const double crossScale = (kFloatPassError + kPairSumError) * std::sqrt(refEnergyHi);
  if (wideVectors()) {
    fastBoundsWide(cross, energy, energyError, upper, count, crossScale, flushLoss);
  } else {
    fastBounds(cross, energy, energyError, upper, count, crossScale, flushLoss);
  }
  double best = -kInfinity;  // the largest lower bound; NaN never counts
  for (int32_t i = 0; i < count; ++i) best = cross[i] > best ? cross[i] : best;

  // Only a candidate whose upper bound reaches the best lower bound can hold
  // the greatest literal score; the first of those that do is the winner.
  int32_t numContenders = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!(upper[i] < best)) contenders[numContenders++] = static_cast<int16_t>(i);  // NaN stays in
  }

  if (numContenders > kRefineAbove) {
    // Tighter bounds from float64 products, exact like the literal ones.
    double refined = best;
    for (int32_t c = 0; c < numContenders; ++c) {
      const int32_t i = contenders[c];
      const double crossBound = std::sqrt(refEnergyHi * (energy[i] + energyError[i]) * (1.0 + kPairSumError));
      const ScoreBounds b = scoreBounds(crossDouble(ref, window(i)), 2.0 * kPairSumError * crossBound, energy[i],
                                        energyError[i]);
      if (!(upper[i] <= b.hi)) upper[i] = b.hi;
      refined = b.lo > refined ? b.lo : refined;
    }
    int32_t kept = 0;
    for (int32_t c = 0; c < numContenders; ++c) {
      if (!(upper[contenders[c]] < refined)) contenders[kept++] = contenders[c];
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
