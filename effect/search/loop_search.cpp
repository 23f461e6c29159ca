#include "effect/search/loop_search.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "effect/search/float_search.h"
#include "effect/search/search_bounds.h"
#include "effect/simd/float_bits.h"

namespace kelvane {
namespace {

constexpr int32_t kHalfPairs = kSearchPairs / 2;  // the float pass runs over half windows
constexpr double kHalfPassError = 2.0 * (kHalfPairs / kFloatPassLanes + kFloatPassExtraDepth) * kFloatUnit;
// A completed candidate's two halves, each within kHalfPassError of the sum of
// its half's magnitudes, and their float64 sum: within the allowance of one
// pass over the whole window.
constexpr double kFloatPassError = 2.0 * (kSearchPairs / kFloatPassLanes + kFloatPassExtraDepth) * kFloatUnit;
static_assert(kHalfPassError + 2.0 * kDoubleUnit <= kFloatPassError, "two half passes within one whole pass");
constexpr double kPairSumError = pairSumError(kSearchPairs);
// One sliding step of a window energy: two sums of three, an add and a subtract.
constexpr double kSlideStepError = 8.0 * kDoubleUnit;
constexpr int32_t kRefineAbove = 4;  // more contenders than this get a float64 pass first
constexpr int32_t kInterleave = 4;
constexpr int32_t kWindowSpan = (kSearchPairs - 1) * kSearchSampleStep + 1;

struct ScoreBounds {
  double lo;
  double hi;
};

// Bounds of the exact score cross / sqrt(floor + energy) when the exact cross
// sum lies within crossError of cross and the exact energy within energyErr of e.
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
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  }
  return {lo, hi};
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

// The exact scores of kInterleave candidates side by side. Each candidate's
// sums still run one term after the other in the exact order, so each score
// is bit-identical to exactLag's; only the latency is shared.
void exactScores(const float* ref, const float* const* cand, double* score) {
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

double sumOfSquares(const float* x, int32_t count) {
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) sum += static_cast<double>(x[k]) * static_cast<double>(x[k]);
  return sum;
}

}  // namespace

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
  kernels = &set;
  loopSamples = loop;
  const uint32_t maxBits = kernelSet().splitPhases(loop, phase[0], phase[1], phase[2], phase[3], kPhaseLength);
  // An infinity or NaN anywhere: no bound holds, the exact search decides.
  finiteLoop = maxBits < kInfinityBits;
  // Two float operations per pair, each of which may flush.
  flushLoss = 2.0 * kSearchPairs * kFlushLoss * (1.0 + static_cast<double>(floatOf(maxBits)));
}

int32_t LoopSearch::bestLag(const SpliceSearch& search) {
  if (search.lastLag < search.firstLag) return search.fallbackLag;
  if (!fitsThePhases(search)) return exactLag(loopSamples, search);
  ref = &phase[search.referenceStart % kSearchSampleStep][search.referenceStart / kSearchSampleStep];
  refEnergyHi = sumOfSquares(ref, kSearchPairs) * (1.0 + 2.0 * kPairSumError);
  secondRefEnergyHi = sumOfSquares(ref + kHalfPairs, kHalfPairs) * (1.0 + 2.0 * pairSumError(kHalfPairs));
  const bool halvesFirst = kernelSet().halvesFirst;
  slideEnergies(halvesFirst);
  double best;
  if (halvesFirst) {
    halfScale = (kHalfPassError + kPairSumError) * std::sqrt(refEnergyHi);
    secondRefNorm = std::sqrt(secondRefEnergyHi);
    floatPass(0, kHalfPairs, nullptr, count);
    for (int32_t i = 0; i < count; ++i) upper[i] = firstHalfBound(i, upper[i]);
    best = completeAndBound();
  } else {
    floatPass(0, kSearchPairs, nullptr, count);
    best = boundAll();
  }
  keepContenders(best);
  if (numContenders > kRefineAbove) refineContenders(best);
  dropRepeats();
  return scoreContenders(search);
}

// Whether every window lies inside the loop and the scratch holds every
// candidate, on a finite loop; sets count and firstStart.
bool LoopSearch::fitsThePhases(const SpliceSearch& search) {
  count = (search.lastLag - search.firstLag) / kSearchLagStep + 1;
  firstStart = search.referenceStart - search.firstLag;
  const int32_t lastStart = firstStart - (count - 1) * kSearchLagStep;
  if (!(finiteLoop && count <= kMaxSearchCandidates && lastStart >= 0 && search.referenceStart >= 0 &&
        search.referenceStart + kWindowSpan <= kLoopLength && firstStart + kWindowSpan <= kLoopLength)) {
    return false;
  }
  return true;
}

// The float pass over length samples of each window from offset on, into
// cross (offset 0) or added to it: for the candidates listed in which, or for
// all.
void LoopSearch::floatPass(int32_t offset, int32_t length, const int16_t* which, int32_t n) {
  const SearchKernels& set = kernelSet();
  const float* const r = ref + offset;
  for (int32_t j = 0; j < n; j += 4) {
    int32_t i[4];
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t at = j + c < n ? j + c : n - 1;
      i[c] = which != nullptr ? which[at] : at;
    }
    double out[4];
    set.crossFloat4(r, window(i[0]) + offset, window(i[1]) + offset, window(i[2]) + offset,
                    window(i[3]) + offset, length, out);
    if (offset == 0) {
      for (int32_t c = 0; c < 4 && j + c < n; ++c) cross[i[c]] = out[c];
    } else {
      for (int32_t c = 0; c < 4 && j + c < n; ++c) cross[i[c]] += out[c];
    }
  }
}

// Candidate energies of the whole windows into energy and energyError and,
// with halves, upper bounds of their second halves' energies into upper,
// where the first-half bounds take their place: per phase, the windows step
// by three samples, so each energy is the previous one plus three squares
// in, three out; the rounding of every step is added up as it goes. Both
// kinds share the squares coming in. One phase after the other, so that the
// sums stay in registers.
void LoopSearch::slideEnergies(bool halves) {
  for (int32_t p = 0; p < kSearchSampleStep; ++p) {
    // The phase's candidates are first, first + 4, ...; its latest window first.
    const int32_t first = ((firstStart - p) * 3 % 4 + 4) % 4;  // 3 is its own inverse modulo 4
    if (first >= count) continue;
    int32_t i = first + (count - 1 - first) / 4 * 4;
    const float* c = phase[p] + (firstStart - kSearchLagStep * i) / kSearchSampleStep;
    double e = 0.0;
    for (int32_t k = 0; k < kSearchPairs; ++k) e += static_cast<double>(c[k]) * c[k];
    double err = pairSumError(kSearchPairs) * e;
    double h = 0.0;  // the second half's
    if (halves) {
      for (int32_t k = kHalfPairs; k < kSearchPairs; ++k) h += static_cast<double>(c[k]) * c[k];
    }
    double hErr = pairSumError(kHalfPairs) * h;
    for (;; i -= 4, c += kSearchLagStep) {
      energy[i] = e;
      energyError[i] = err;
      if (halves) upper[i] = h + hErr;  // the second half's energy, at most
      if (i < 4) break;
      const double in = static_cast<double>(c[kSearchPairs]) * c[kSearchPairs] +
                        static_cast<double>(c[kSearchPairs + 1]) * c[kSearchPairs + 1] +
                        static_cast<double>(c[kSearchPairs + 2]) * c[kSearchPairs + 2];
      const double out = static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                         static_cast<double>(c[2]) * c[2];
      e = e + in - out;
      err += kSlideStepError * (in + out + std::fabs(e));
      if (halves) {
        const double halfOut = static_cast<double>(c[kHalfPairs]) * c[kHalfPairs] +
                               static_cast<double>(c[kHalfPairs + 1]) * c[kHalfPairs + 1] +
                               static_cast<double>(c[kHalfPairs + 2]) * c[kHalfPairs + 2];
        h = h + in - halfOut;
        hErr += kSlideStepError * (in + halfOut + std::fabs(h));
      }
    }
  }
}

// An upper bound of candidate i's exact score from the first half of its
// window alone: the exact cross sum is at most the half pass plus both sums'
// rounding allowances (by Cauchy-Schwarz over the whole windows) plus the
// second halves' norms multiplied. Inlined into its one loop, where the
// constants stay in registers.
[[gnu::always_inline]] inline double LoopSearch::firstHalfBound(int32_t i, double secondEnergyHi) const {
  const double norm = std::sqrt(nonNegative(energy[i] + energyError[i]));
  const double secondNorm = std::sqrt(nonNegative(secondEnergyHi));
  const double reach = halfScale * norm + secondRefNorm * secondNorm + flushLoss;
  const double top = (cross[i] + reach) + kScoreSlack * (std::fabs(cross[i]) + reach);
  const double low = nonNegative(energy[i] - energyError[i]) * (1.0 - kPairSumError);
  const double denominator = std::sqrt(kSearchEnergyFloor + low) * (1.0 - kScoreSlack);
  // A negative top bounds the score below 0.
  return top >= 0.0 ? top / denominator * (1.0 + kScoreSlack) : 0.0;
}

// The second halves of the listed candidates' float passes.
void LoopSearch::complete(const int16_t* which, int32_t n) { floatPass(kHalfPairs, kHalfPairs, which, n); }

// Bounds of the listed completed candidates, lower into cross and upper into
// upper; returns the largest lower bound (NaN never counts).
double LoopSearch::boundCompleted(const int16_t* which, int32_t n) {
  const SearchKernels& set = kernelSet();
  const double crossScale = (kFloatPassError + kPairSumError) * std::sqrt(refEnergyHi);
  double best = -std::numeric_limits<double>::infinity();
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = which[j];
    set.loopScoreBounds(cross + i, energy + i, energyError + i, upper + i, 1, kSearchEnergyFloor, kPairSumError,
                        crossScale, flushLoss);
    best = cross[i] > best ? cross[i] : best;
  }
  return best;
}

// The float pass over whole windows only for the candidates that their first
// halves leave in reach of the best: first the four that look best, which
// give a lower bound of the best score, then every one whose first-half
// bound reaches it. Lower bounds of the completed candidates into cross,
// upper bounds into upper; returns the largest lower bound.
double LoopSearch::completeAndBound() {
  // The four highest bounds, in one pass (NaN never counts as high).
  int16_t seeds[4] = {};
  int32_t numSeeds = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (numSeeds == 4 && !(upper[i] > upper[seeds[3]])) continue;
    int32_t at = numSeeds < 4 ? numSeeds++ : 3;
    for (; at > 0 && upper[i] > upper[seeds[at - 1]]; --at) seeds[at] = seeds[at - 1];
    seeds[at] = static_cast<int16_t>(i);
  }
  complete(seeds, numSeeds);
  // The seeds' bounds from their whole windows, kept apart: their first-half
  // bounds still decide which others to complete.
  double seedBest = -std::numeric_limits<double>::infinity();
  const double crossScale = (kFloatPassError + kPairSumError) * std::sqrt(refEnergyHi);
  for (int32_t t = 0; t < numSeeds; ++t) {
    const int32_t i = seeds[t];
    double lower = cross[i];
    double high;
    kernelSet().loopScoreBounds(&lower, energy + i, energyError + i, &high, 1, kSearchEnergyFloor, kPairSumError,
                                crossScale, flushLoss);
    seedBest = lower > seedBest ? lower : seedBest;
  }
  // First-half bounds are never -infinity: it marks the seeds, which are done.
  const double seedMark = -std::numeric_limits<double>::infinity();
  for (int32_t t = 0; t < numSeeds; ++t) upper[seeds[t]] = seedMark;
  int32_t numRest = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!(upper[i] < seedBest) && upper[i] != seedMark) contenders[numRest++] = static_cast<int16_t>(i);  // NaN stays in
  }
  complete(contenders, numRest);
  // The completed ones in order: the (at most four) seeds put in order by
  // insertion, then merged into the rest, from the end.
  for (int32_t t = 1; t < numSeeds; ++t) {
    const int16_t seed = seeds[t];
    int32_t at = t;
    for (; at > 0 && seeds[at - 1] > seed; --at) seeds[at] = seeds[at - 1];
    seeds[at] = seed;
  }
  numContenders = numRest + numSeeds;
  for (int32_t to = numContenders - 1, r = numRest - 1, t = numSeeds - 1; t >= 0; --to) {
    contenders[to] = r >= 0 && contenders[r] > seeds[t] ? contenders[r--] : seeds[t--];
  }
  return boundCompleted(contenders, numContenders);
}

// Every candidate's window in full: bounds of all, in one pass of the bound loop.
double LoopSearch::boundAll() {
  const double crossScale = (kFloatPassError + kPairSumError) * std::sqrt(refEnergyHi);
  kernelSet().loopScoreBounds(cross, energy, energyError, upper, count, kSearchEnergyFloor, kPairSumError,
                              crossScale, flushLoss);
  double best = -std::numeric_limits<double>::infinity();
  numContenders = count;
  for (int32_t i = 0; i < count; ++i) {
    best = cross[i] > best ? cross[i] : best;
    contenders[i] = static_cast<int16_t>(i);
  }
  return best;
}

// Only a candidate whose upper bound reaches the best lower bound can hold
// the greatest exact score; the first of those that do is the winner.
void LoopSearch::keepContenders(double best) {
  int32_t kept = 0;
  for (int32_t j = 0; j < numContenders; ++j) {
    if (!(upper[contenders[j]] < best)) contenders[kept++] = contenders[j];  // NaN stays in
  }
  numContenders = kept;
}

// Tighter bounds from float64 products, exact like the exact ones.
void LoopSearch::refineContenders(double best) {
  double refined = best;
  for (int32_t c = 0; c < numContenders; ++c) {
    const int32_t i = contenders[c];
    const double crossBound = std::sqrt(refEnergyHi * (energy[i] + energyError[i]) * (1.0 + kPairSumError));
    const ScoreBounds b =
        scoreBounds(crossDouble(ref, window(i)), 2.0 * kPairSumError * crossBound, energy[i], energyError[i]);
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
void LoopSearch::dropRepeats() {
  int32_t kept = numContenders > 0 ? 1 : 0;
  for (int32_t c = 1; c < numContenders; ++c) {
    if (!sameWindow(window(contenders[c]), window(contenders[kept - 1]))) contenders[kept++] = contenders[c];
  }
  numContenders = kept;
}

int32_t LoopSearch::scoreContenders(const SpliceSearch& search) const {
  double bestScore = kNoScore;
  int32_t bestLag = search.fallbackLag;
  for (int32_t c = 0; c < numContenders; c += kInterleave) {
    const float* cand[kInterleave];
    for (int32_t j = 0; j < kInterleave; ++j) {
      cand[j] = window(contenders[c + j < numContenders ? c + j : numContenders - 1]);
    }
    double score[kInterleave];
    exactScores(ref, cand, score);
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
