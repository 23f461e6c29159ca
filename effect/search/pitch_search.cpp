#include "effect/search/pitch_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "effect/search/search_bounds.h"
#include "effect/simd/float_bits.h"

namespace kelvane {
namespace {

constexpr double kRunningSumError = 4.0 * (kSearchCandidates - 1 + kPaddedComparePairs + 2) * kDoubleUnit;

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

// The candidates with n + 8 <= baseInt + k <= 7592, as q from first to last
// (none when first > last).
struct ValidRange {
  int32_t first;
  int32_t last;
};

ValidRange validRange(int32_t baseInt, int32_t n) {
  return {std::max(ceilHalf(n + kCandidateMargin - baseInt + kSearchRadius), 0),
          std::min(floorHalf(kMaxCandidateDelay - baseInt + kSearchRadius), kSearchCandidates - 1)};
}

int32_t offsetOf(int32_t q) { return -kSearchRadius + kSearchStep * q; }

// 2^-32 as bits. With every compared sample below it in magnitude, each cross
// sum is below pairs 2^-64 (1 + pairs u) and each denominator at least
// sqrt(1e-12) (1 - u), so every |correlation| is below 400 2^-64 1e6 1.01,
// about 2.2e-11. The penalties of two distances differ by about 1.2e-4 and a
// float32 ulp of a penalty is at most 2^-29, so every score orders as its
// penalty does, and the score at offset 0 is its correlation, above every
// other. Where 0 is not a candidate, the candidates lie on one side of it and
// one of them is nearest: either way the choice on silence.
constexpr uint32_t kQuietBits = uint32_t{127 - 32} << 23;
static_assert(kMaxComparePairs <= 400, "the quiet bound counts at most 400 pairs");

}  // namespace

static_assert(kSearchStep == 2 && kSearchRadius % 2 == 0, "offsets are the even numbers up to the radius");

int32_t PitchSearch::exactOffset() const {
  // The reference is what the current read position is about to play.
  double refSum = 0.0;
  for (int32_t j = 0; j < n; j += kCompareStep) {
    const double r = line[(w - dInt + j) & kDelayLineMask];
    refSum += r * r;
  }
  float bestScore = kInitialBestScore;
  int32_t best = 0;
  for (int32_t k = -kSearchRadius; k <= kSearchRadius; k += kSearchStep) {
    const int32_t cd = baseInt + k;
    if (cd < n + kCandidateMargin || cd > kMaxCandidateDelay) continue;
    double crossSum = 0.0;
    double candEnergy = 0.0;
    for (int32_t j = 0; j < n; j += kCompareStep) {
      const double r = line[(w - dInt + j) & kDelayLineMask];
      const double c = line[(w - cd + j) & kDelayLineMask];
      crossSum += r * c;
      candEnergy += c * c;
    }
    candEnergy = kCandidateEnergyFloor + candEnergy;
    const float corr = static_cast<float>(crossSum / std::sqrt(kCorrelationFloor + refSum * candEnergy));
    const float score = corr + distancePenalty(k);
    if (score > bestScore) {
      bestScore = score;
      best = k;
    }
  }
  return best;
}

int32_t PitchSearch::silentOffset(const SpliceWindows& windows) {
  // The penalty falls strictly with |k|, so the valid offset nearest 0 wins,
  // the negative one of two equally near.
  const ValidRange valid = validRange(windows.baseInt, windows.n);
  if (valid.first > valid.last) return 0;  // none valid: the nominal jump
  const int32_t lo = offsetOf(valid.first);
  const int32_t hi = offsetOf(valid.last);
  if (lo > 0) return lo;
  if (hi < 0) return hi;
  return 0;
}

int32_t PitchSearch::bestOffset() {
  pairs = n > 0 ? (n + kCompareStep - 1) / kCompareStep : 0;
  if (pairs > kMaxComparePairs) return exactOffset();
  paddedPairs = (pairs + kFloatPassLanes - 1) / kFloatPassLanes * kFloatPassLanes;
  fromAhead = columnsAhead();
  if (fromAhead > 0) {
    ref = ahead->ref;
    span = ahead->spanPadded + kSpanPadding;
    sums = ahead->sums;
  }
  gatherWindows();
  // An infinity or NaN: no bound holds, the exact search decides.
  if (maxBits >= kInfinityBits) return exactOffset();
  // A silent reference: every cross sum and the reference energy are 0, so
  // every correlation is exactly 0 and the penalty alone decides.
  if (refBits == 0) return silentOffset({baseInt, dInt, n});
  // Quiet windows: the penalty alone decides here too (see kQuietBits).
  if (maxBits < kQuietBits) return silentOffset({baseInt, dInt, n});
  const ValidRange valid = validRange(baseInt, n);
  if (valid.first > valid.last) return 0;  // none valid: the nominal jump
  floatPass();
  candidateEnergies();
  SpliceScreen screen;
  int32_t count = 0;
  if (screenFor(screen)) {
    // The leader scored exactly; every other candidate goes when its float32
    // score is provably below the leader's (one before it) or not above it
    // (one after it: the first wins ties).
    const int32_t leader =
        kernels.spliceLeader(cross, energyNarrow, kPenalties.value, valid.first, valid.last, screen);
    const float best = exactScore(leader);
    const float below = std::nextafter(best, -std::numeric_limits<float>::infinity());
    count = kernels.spliceSurvivors(cross, energyNarrow, kPenalties.value, valid.first, leader, below, screen,
                                    survivors, 0);
    const int32_t before = count;
    count = kernels.spliceSurvivors(cross, energyNarrow, kPenalties.value, leader + 1, valid.last + 1, best, screen,
                                    survivors, count);
    boundScores(survivors, count);
    // The leader in its place, its score known.
    for (int32_t c = count; c > before; --c) survivors[c] = survivors[c - 1];
    survivors[before] = static_cast<int16_t>(leader);
    ++count;
    lower[leader] = best;
    upper[leader] = best;
    return choose(survivors, count, best);
  }
  for (int32_t q = valid.first; q <= valid.last; ++q) survivors[count++] = static_cast<int16_t>(q);
  boundScores(survivors, count);
  return choose(survivors, count, -std::numeric_limits<float>::infinity());
}

// Gathering and the sums over it go on from what ahead gathered (its padding
// is zeros too).
void PitchSearch::gatherWindows() {
  int32_t refFrom = 0;
  int32_t spanFrom = 0;
  uint32_t spanBits = 0;
  refBits = 0;
  if (fromAhead == 0) {
    for (int32_t t = 0; t < kSpanPadding; ++t) spanPadded[t] = 0.0f;
    for (int32_t j = pairs; j < paddedPairs; ++j) ref[j] = 0.0f;
  } else {
    refFrom = ahead->refGathered;
    spanFrom = ahead->spanGathered;
    refBits = ahead->refBits;
    spanBits = ahead->spanBits;
    refEnergy = ahead->refEnergy;
  }
  const int32_t spanLength = kSearchCandidates - 1 + paddedPairs;
  // refBits is 0 exactly when every reference sample is +-0.
  if (refFrom < pairs) {
    refBits = std::max(refBits, kernels.everyOther(line, kDelayLineMask, w - dInt + kCompareStep * refFrom,
                                                   pairs - refFrom, ref + refFrom));
  }
  if (spanFrom < spanLength) {
    spanBits = std::max(spanBits, kernels.everyOther(line, kDelayLineMask,
                                                     w - baseInt - kSearchRadius + kCompareStep * spanFrom,
                                                     spanLength - spanFrom, span + spanFrom));
  }
  maxBits = refBits > spanBits ? refBits : spanBits;
  for (int32_t j = refFrom; j < pairs; ++j) refEnergy += static_cast<double>(ref[j]) * static_cast<double>(ref[j]);
}

int32_t PitchSearch::periodOf(const float* span, int32_t length) {
  // Two periods of at most 32 that both fit 64 samples give their greatest
  // common divisor as a period (Fine and Wilf), so the smallest period of the
  // first 64 samples is the whole span's smallest, if that is at most 32.
  // Every period p has span[p] equal to span[0] and span[63] equal to
  // span[63 - p], which rules out almost every p on material that does not
  // repeat, slowly changing material too.
  constexpr int32_t kPrefix = 2 * kGroupCandidates;
  static_assert(kSearchCandidates - 1 >= kPrefix, "every span is longer than the prefix");
  auto same = [span](int32_t a, int32_t b) { return bitsOf(span[a]) == bitsOf(span[b]); };
  const uint32_t head = bitsOf(span[0]);
  int32_t period = 0;
  for (int32_t p = 1; period == 0; ++p) {
    while (p <= kGroupCandidates && bitsOf(span[p]) != head) ++p;  // where most material ends
    if (p > kGroupCandidates) return 0;
    if (!same(kPrefix - 1, kPrefix - 1 - p)) continue;
    int32_t t = p + 1;
    while (t < kPrefix && same(t, t - p)) ++t;
    if (t == kPrefix) period = p;
  }
  // First every (32 period)th, then every (4 period)th sample from the end
  // against the one of the first period with its remainder: material that
  // only held still for a while fails there, before the sample by sample check.
  const int32_t last = length - 1;
  const int32_t remainder = last % period;
  for (const int32_t stride : {kGroupCandidates * period, 4 * period}) {
    for (int32_t t = last; t >= kPrefix; t -= stride) {
      if (!same(t, remainder)) return 0;
    }
  }
  return repeats(span, kPrefix, length, period) ? period : 0;
}

bool PitchSearch::repeats(const float* span, int32_t from, int32_t to, int32_t period) {
  for (int32_t t = from; t < to; ++t) {
    if (bitsOf(span[t]) != bitsOf(span[t - period])) return false;
  }
  return true;
}

// Candidate q = 32 g + c keeps its sums at 32 g + 31 - c, and its window
// repeats that of q mod period, one of the first group.
void PitchSearch::spreadPeriod(float* sums, int32_t period) {
  for (int32_t q = kGroupCandidates; q < kCrossGroups * kGroupCandidates; ++q) {
    sums[q / kGroupCandidates * kGroupCandidates + kGroupCandidates - 1 - q % kGroupCandidates] =
        sums[kGroupCandidates - 1 - q % period];
  }
}

// Thirty-two candidates at a time, q0 to q0 + 31, starting at span[340 - q0]
// down to span[340 - q0 - 31]; the last group reads into the zero padding
// before the span. Where the span repeats with a period of at most 32,
// candidate q + period compares the same window as q: the first group's
// sums serve every candidate (each is the float pass of its own window).
// A candidate's sums continue ahead's in the same order, so they are those
// of one pass (and those of the period's shortcut: a candidate whose window
// repeats an earlier one's has the same sums).
// Where ahead found a period over what it gathered, the rest of the span
// must go on with it; otherwise its first group's sums become every group's.
void PitchSearch::floatPass() {
  const int32_t length = kSearchCandidates - 1 + paddedPairs;
  int32_t period = 0;
  if (fromAhead == 0) {
    period = periodOf(span, length);
  } else if (ahead->period != 0) {
    if (repeats(span, ahead->spanGathered, length, ahead->period)) {
      period = ahead->period;
    } else {
      spreadPeriod(sums, ahead->period);
    }
    ahead->period = 0;  // its sums are taken over
  }
  // ahead leaves the last columns to the search, so the kernels give cross.
  kernels.slidingCross32(ref + fromAhead, span + (kSearchCandidates - 1 - (kGroupCandidates - 1)) + fromAhead,
                         paddedPairs - fromAhead, fromAhead > 0 ? sums : nullptr, sums, cross,
                         period != 0 ? 1 : kCrossGroups);
  if (period != 0) {
    for (int32_t q = kGroupCandidates; q < kSearchCandidates; ++q) cross[q] = cross[q - period];
  }
}

int32_t PitchSearch::columnsAhead() const {
  const bool same = ahead != nullptr && ahead->kernels == &kernels && ahead->w == w &&
                    ahead->windows.baseInt == baseInt && ahead->windows.dInt == dInt && ahead->windows.n == n;
  return same ? ahead->columns : 0;
}

void SpliceAhead::aim(const SearchKernels& with, int32_t at, const SpliceWindows& compared, int32_t frames) {
  clear();
  const int32_t p = compared.n > 0 ? (compared.n + kCompareStep - 1) / kCompareStep : 0;
  const int32_t padded = (p + kFloatPassLanes - 1) / kFloatPassLanes * kFloatPassLanes;
  // Only windows that lie wholly behind the splice's write position and
  // within the line: each sample's age at the splice then says when it is written.
  const bool behind = compared.dInt - kCompareStep * (p - 1) >= 1 && compared.dInt < kDelayLineLength &&
                      compared.baseInt - kSearchRadius - kCompareStep * (padded - 1) >= 1 &&
                      compared.baseInt + kSearchRadius < kDelayLineLength;
  if (p == 0 || p > kMaxComparePairs || frames < 1 || frames >= kDelayLineLength || !behind) return;
  kernels = &with;
  w = at;
  windows = compared;
  framesLeft = frames;
  pairs = p;
  paddedPairs = padded;
  refGathered = 0;
  spanGathered = 0;
  refBits = 0;
  spanBits = 0;
  refEnergy = 0.0;
  period = 0;
  for (int32_t j = pairs; j < paddedPairs; ++j) ref[j] = 0.0f;
}

// The least share a block before the last takes.
constexpr int32_t kLeastColumns = 16;

// At the splice, span sample t is baseInt + 340 - 2 t frames old and
// reference sample j dInt - 2 j; column j reads reference sample j (none
// past the pairs) and span samples up to 340 + j (and the zero padding).
void SpliceAhead::advanceAimed(const float* line, int32_t frames) {
  if (frames >= framesLeft) {
    clear();
    return;
  }
  framesLeft -= frames;
  int32_t ready = floorHalf(windows.baseInt - kSearchRadius - framesLeft) + 1;
  const int32_t refReady = floorHalf(windows.dInt - framesLeft) + 1;
  if (refReady < pairs) ready = std::min(ready, refReady);
  // The last columns stay for the search, whose kernel calls give its cross.
  ready = std::min(ready, paddedPairs - 4) & ~3;
  if (ready <= columns) return;
  if (framesLeft > frames) {
    // This block and those as long before the splice's share what is left.
    const int32_t steps = (framesLeft - 1) / frames + 1;
    const int32_t share = ((paddedPairs - 4 - columns + steps - 1) / steps + 3) & ~3;
    ready = std::min(ready, columns + std::max(share, kLeastColumns));
    if (ready - columns < kLeastColumns) return;
  }
  const int32_t refTo = std::min(ready, pairs);
  if (refTo > refGathered) {
    const int32_t refStart = w - windows.dInt + kCompareStep * refGathered;
    refBits = std::max(refBits, kernels->everyOther(line, kDelayLineMask, refStart, refTo - refGathered,
                                                    ref + refGathered));
    for (int32_t j = refGathered; j < refTo; ++j) {
      refEnergy += static_cast<double>(ref[j]) * static_cast<double>(ref[j]);
    }
    refGathered = refTo;
  }
  float* span = spanPadded + kSpanPadding;
  const int32_t spanTo = kSearchCandidates - 1 + ready;
  const int32_t spanStart = w - windows.baseInt - kSearchRadius + kCompareStep * spanGathered;
  spanBits = std::max(spanBits, kernels->everyOther(line, kDelayLineMask, spanStart, spanTo - spanGathered,
                                                    span + spanGathered));
  // The smallest period of the first 64 samples is that of any longer part
  // that has one up to 32, so a period lost is lost for the whole span.
  if (spanGathered == 0) {
    period = PitchSearch::periodOf(span, spanTo);
  } else if (period != 0 && !PitchSearch::repeats(span, spanGathered, spanTo, period)) {
    PitchSearch::spreadPeriod(sums, period);
    period = 0;
  }
  spanGathered = spanTo;
  kernels->slidingCross32(ref + columns, span + (kSearchCandidates - 1 - (kGroupCandidates - 1)) + columns,
                          ready - columns, columns > 0 ? sums : nullptr, sums, nullptr,
                          period != 0 ? 1 : kCrossGroups);
  columns = ready;
}

// Candidate energies from two running sums along the span (candidate q
// starts at span[340 - q]).
void PitchSearch::candidateEnergies() {
  double through = 0.0;
  for (int32_t t = 0; t < pairs; ++t) through += static_cast<double>(span[t]) * span[t];
  double below = 0.0;
#if defined(__aarch64__)
  // Both running sums in the lanes of one float64 vector, {below, through},
  // each adding its squares in the order below: the compiler's own loop
  // spends a third more on addressing.
  {
    const float* low = span;
    const float* high = span + pairs;
    double* toWide = energy + kSearchCandidates - 1;
    float* toNarrow = energyNarrow + kSearchCandidates - 1;
    int64_t steps = kSearchCandidates - 1;
    asm volatile(
        "fmov d1, %d[below]\n\t"
        "ins v1.d[1], %[through].d[0]\n\t"
        "1:\n\t"
        "mov d5, v1.d[1]\n\t"
        "fsub d2, d5, d1\n\t"
        "fcvt s3, d2\n\t"
        "str d2, [%[wide]], #-8\n\t"
        "str s3, [%[narrow]], #-4\n\t"
        "ldr s4, [%[low]], #4\n\t"
        "ld1 {v4.s}[1], [%[high]], #4\n\t"
        "fcvtl v4.2d, v4.2s\n\t"
        "fmul v4.2d, v4.2d, v4.2d\n\t"
        "fadd v1.2d, v1.2d, v4.2d\n\t"
        "subs %[n], %[n], #1\n\t"
        "b.ne 1b\n\t"
        "fmov %d[below], d1\n\t"
        "mov %[through].d[0], v1.d[1]\n\t"
        : [low] "+&r"(low), [high] "+&r"(high), [wide] "+&r"(toWide), [narrow] "+&r"(toNarrow), [n] "+&r"(steps),
          [below] "+&w"(below), [through] "+&w"(through)
        :
        : "cc", "memory", "v1", "v2", "v3", "v4", "v5");
    energy[0] = through - below;
    energyNarrow[0] = static_cast<float>(energy[0]);
  }
#else
  for (int32_t t0 = 0;; ++t0) {
    const double e = through - below;
    energy[kSearchCandidates - 1 - t0] = e;
    energyNarrow[kSearchCandidates - 1 - t0] = static_cast<float>(e);
    if (t0 == kSearchCandidates - 1) break;
    below += static_cast<double>(span[t0]) * span[t0];
    through += static_cast<double>(span[t0 + pairs]) * span[t0 + pairs];
  }
#endif
  // through only grows: its final value bounds every running sum, and every energy.
  energyErrorAll = kRunningSumError * through;
  maxEnergy = through;
}

// How far the float pass can be from the exact sums, and the literal's own
// rounding, from the depth of its additions.
bool PitchSearch::screenFor(SpliceScreen& screen) const {
  constexpr float kUp = std::numeric_limits<float>::infinity();
  const double sumError = pairSumError(pairs);
  const double floatPassError = 2.0 * (slidingCrossDepth(paddedPairs) + 2) * kFloatUnit;
  const double flushLoss = 2.0 * paddedPairs * kFlushLoss * (1.0 + static_cast<double>(floatOf(maxBits)));
  // Every product's magnitude sums to at most sqrt(R E) for the exact
  // reference and candidate energies R and E.
  const double crossError = (floatPassError + sumError) *
                                std::sqrt(refEnergy * (1.0 + 2.0 * sumError) * (maxEnergy + energyErrorAll)) *
                                (1.0 + kScoreSlack) +
                            flushLoss;
  if (!(refEnergy >= 0x1p-60 && refEnergy <= 0x1p60 && maxEnergy <= 0x1p60)) return false;
  screen.radius = std::nextafter(static_cast<float>(crossError), kUp);
  if (!(screen.radius >= 0x1p-100f)) screen.radius = 0x1p-100f;
  screen.energyFactor = 1.0f - 0x1p-21f;
  screen.energyError = std::nextafter(static_cast<float>(energyErrorAll), kUp);
  screen.floor = std::nextafter(static_cast<float>(kCandidateEnergyFloor), 0.0f);
  screen.correlationFloor = std::nextafter(static_cast<float>(kCorrelationFloor), 0.0f);
  screen.refEnergy = std::nextafter(static_cast<float>(refEnergy), 0.0f);
  screen.margin = 8.0f * 0x1p-24f;
  screen.k = 1.0f + 0x1p-18f;
  screen.tMin = 0x1p-40f;
  screen.rMin = 0x1p-100f;
  return true;
}

void PitchSearch::boundScores(const int16_t* list, int32_t count) {
  const double floatPassError = 2.0 * (slidingCrossDepth(paddedPairs) + 2) * kFloatUnit;
  const double sumError = pairSumError(pairs);
  const double flushLoss = 2.0 * paddedPairs * kFlushLoss * (1.0 + static_cast<double>(floatOf(maxBits)));
  // The exact reference energy is within the sum error of the one here.
  const double crossScale = (floatPassError + sumError) * std::sqrt(1.0 + 2.0 * sumError);
  for (int32_t c = 0; c < count; ++c) {
    boundCross[c] = cross[list[c]];
    boundEnergy[c] = energy[list[c]];
    boundPenalty[c] = kPenalties.value[list[c]];
  }
  kernels.correlationBounds(boundCross, boundEnergy, boundPenalty, boundLower, boundUpper, count, energyErrorAll,
                            refEnergy, kCorrelationFloor, kCandidateEnergyFloor, sumError, crossScale, flushLoss);
  for (int32_t c = 0; c < count; ++c) {
    lower[list[c]] = boundLower[c];
    upper[list[c]] = boundUpper[c];
  }
}

// Only a candidate whose upper bound reaches the largest lower bound (and a
// score known to be reached) can hold the greatest score; in order, strictly
// greater wins, as in exactOffset.
int32_t PitchSearch::choose(const int16_t* list, int32_t count, float most) const {
  for (int32_t c = 0; c < count; ++c) most = lower[list[c]] > most ? lower[list[c]] : most;  // NaN never counts
  float bestScore = kInitialBestScore;
  int32_t best = 0;
  for (int32_t c = 0; c < count; ++c) {
    const int32_t q = list[c];
    if (upper[q] < most) continue;  // a NaN bound stays in
    const float score = lower[q] == upper[q] ? lower[q] : exactScore(q);
    if (score > bestScore) {
      bestScore = score;
      best = offsetOf(q);
    }
  }
  return best;
}

// Candidate q's float32 score from the float64 sums, as exactOffset takes it.
float PitchSearch::exactScore(int32_t q) const {
  const float* cand = span + (kSearchCandidates - 1 - q);
  double crossSum = 0.0;
  double candEnergy = 0.0;
  for (int32_t j = 0; j < pairs; ++j) {
    const double r = ref[j];
    const double c = cand[j];
    crossSum += r * c;
    candEnergy += c * c;
  }
  candEnergy = kCandidateEnergyFloor + candEnergy;
  const float corr = static_cast<float>(crossSum / std::sqrt(kCorrelationFloor + refEnergy * candEnergy));
  return corr + distancePenalty(offsetOf(q));
}

}  // namespace kelvane
