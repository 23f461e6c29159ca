// The loop-point searches of a capture, by FFT correlation: one pair of
// forward transforms of the loop's four phases serves both searches; the
// references' spectra, the products and four inverse transforms estimate
// every candidate's sum of products. The candidate that looks best is scored
// exactly, and every other one is dropped only when a proven upper bound of
// its exact score falls short of that score (docs/loop-search-bound.md);
// windows bitwise equal to an earlier candidate's go, the survivors are
// checked again with the float pass and its bound, and what still survives
// is scored exactly, in the exact search's order. It chooses exactly the lag
// the exact evaluation (exactLag, one sum per loop) chooses, first-wins ties
// included.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/search/fft_correlation.h"
#include "effect/search/float_search.h"

namespace kelvane {

// Lag search for one head's splice: the reference window is the loop's last
// seam-length stretch before the head's loop end, each candidate the stretch
// lag samples earlier.
struct SpliceSearch {
  int32_t referenceStart;
  int32_t firstLag;
  int32_t lastLag;  // inclusive
  int32_t fallbackLag;  // when no candidate scores
};

// Head A loops [14000 - lag, 14000), head B [12300 - lag, 12300).
constexpr int32_t kHeadBEnd = 12300;
constexpr SpliceSearch kHeadASearch{kLoopLength - kSeamLength, 7500, 11799, 9650};
constexpr SpliceSearch kHeadBSearch{kHeadBEnd - kSeamLength, 6000, 8799, 7400};

constexpr int32_t kSearchLagStep = 3;
constexpr int32_t kSearchSampleStep = 4;
constexpr int32_t kSearchPairs = kSeamLength / kSearchSampleStep;  // 512
constexpr double kSearchEnergyFloor = 1e-9;
constexpr double kNoScore = -1e30;
constexpr int32_t kMaxSearchCandidates = (kHeadASearch.lastLag - kHeadASearch.firstLag) / kSearchLagStep + 1;  // 1434
constexpr int32_t kPhaseLength = kLoopLength / kSearchSampleStep;  // 3500

// Where the transforms read the loop's phases. Within one phase, one search's
// candidate windows start every third sample; the phases are packed in
// pairs (real and imaginary part) whose windows' starts, counted from each
// phase's segment start, leave the same remainder modulo 3 in each search,
// so that one inverse transform of each pair's product needs only the lags
// of that remainder. Each segment holds every window of both searches in
// its phase, all lags needed below the transform length less a window: free
// of wrap-around.
constexpr int32_t kSegmentStart[kSearchSampleStep] = {38, 38, 37, 38};
constexpr int32_t kPairPhases[2][2] = {{0, 3}, {1, 2}};
constexpr int32_t kSegmentLength = kCorrelationLength;  // the transforms read this much of each phase
constexpr int32_t kMaxLag = 1075;  // of any candidate from its phase's segment start
constexpr int32_t kLagsNeeded = kMaxLag / 3 + 1;  // of each remainder

// Candidate i of a search starts its window at start(i) = referenceStart -
// firstLag - 3 i, in phase start(i) % 4 at start(i) / 4.
constexpr int32_t candidateStart(const SpliceSearch& s, int32_t i) {
  return s.referenceStart - s.firstLag - kSearchLagStep * i;
}
constexpr int32_t candidateCount(const SpliceSearch& s) { return (s.lastLag - s.firstLag) / kSearchLagStep + 1; }
// The lag, from its segment's start, of candidate i's window.
constexpr int32_t candidateLag(const SpliceSearch& s, int32_t i) {
  return candidateStart(s, i) / kSearchSampleStep - kSegmentStart[candidateStart(s, i) % kSearchSampleStep];
}
// The remainder modulo 3 of the lags of a search's candidates in a phase
// (the first candidate in that phase; the others are 3 apart).
constexpr int32_t lagRemainder(const SpliceSearch& s, int32_t phase) {
  int32_t i = 0;
  while (candidateStart(s, i) % kSearchSampleStep != phase) ++i;
  return candidateLag(s, i) % 3;
}
constexpr bool layoutHolds(const SpliceSearch& s) {
  for (int32_t i = 0; i < candidateCount(s); ++i) {
    const int32_t r = candidateStart(s, i) % kSearchSampleStep;
    const int32_t lag = candidateLag(s, i);
    if (lag < 0 || lag > kMaxLag || lag % 3 != lagRemainder(s, r)) return false;
    if (candidateStart(s, i) / kSearchSampleStep + kSearchPairs > kSegmentStart[r] + kSegmentLength) return false;
  }
  for (const auto& pair : kPairPhases) {
    if (lagRemainder(s, pair[0]) != lagRemainder(s, pair[1])) return false;
  }
  return s.referenceStart % kSearchSampleStep == 0;
}
static_assert(layoutHolds(kHeadASearch) && layoutHolds(kHeadBSearch), "the segments hold every window");
static_assert(kMaxLag + kSearchPairs <= kCorrelationLength && kSegmentLength <= kCorrelationLength &&
                  kLagsNeeded <= 3 * kDecimatedLength / 4,
              "every lag needed is free of wrap-around");
constexpr bool segmentsInside() {
  for (int32_t start : kSegmentStart) {
    if (start < 0 || start + kSegmentLength > kPhaseLength) return false;
  }
  return true;
}
static_assert(segmentsInside(), "the segments lie inside the phases");

// The candidates of one search in one phase: i = first + 4 k for k < count,
// their lags from the segment start lag(k) = 3 (last - k) + remainder, the
// transforms' estimates at consecutive outputs (last - k).
struct CandidateStream {
  int32_t first;
  int32_t count;
  int32_t last;  // output index of k = 0
  int32_t remainder;
};

class LoopSearch {
 public:
  LoopSearch();
  // Audio thread, inside a capture; no allocation, the scratch is members.
  // The capture levels its loop straight into the phases (phase(r)[m] =
  // loop[4 m + r], kPhaseLength each) and then hands the loop over, with the
  // largest magnitude in it as bits (NaN included) and the kernel set the
  // searches run (the processor's, searchKernels()); the loop must stay
  // unchanged until they are done.
  float* phase(int32_t r) { return phases[r]; }
  void phasesWritten(const float* loop, uint32_t maxBits, const SearchKernels& kernels);
  // Tests and benchmarks: the same from a loop, which is split here.
  void setLoop(const float* loop, const SearchKernels& kernels);
  // Audio thread: the transforms both searches share, then each head's lag
  // (kHeadASearch or kHeadBSearch).
  void transform();
  int32_t decide(const SpliceSearch& search);
  // Both for one search of any kind: a head's after the transforms if the
  // loop is new to them, any other exactly.
  int32_t bestLag(const SpliceSearch& search);
  // Any thread: the lag whose candidate window best matches the reference
  // window (first wins on ties), or search.fallbackLag when none scores above
  // kNoScore; the exact evaluation, one sum per loop.
  static int32_t exactLag(const float* loop, const SpliceSearch& search);

  // Tests of the bound, after the transforms: candidate i's estimate of its
  // exact sum of products, and the proven radius around it that holds it.
  double estimate(const SpliceSearch& search, int32_t i) const;
  double radius(const SpliceSearch& search, int32_t i) const;
  // How many candidates the last decide scored exactly.
  int32_t exactlyScored() const { return scored; }

 private:
  int32_t which(const SpliceSearch& search) const;
  int32_t distinctWindows(const SpliceSearch& search, int32_t phase, int16_t* list, int32_t count) const;
  // The inverse outputs of a search's stream of candidates in a phase, from its lowest lag.
  float* streamOutputs(int32_t search, int32_t phase);
  const float* window(const SpliceSearch& search, int32_t i) const {
    const int32_t start = candidateStart(search, i);
    return phases[start % kSearchSampleStep] + start / kSearchSampleStep;
  }

  const SearchKernels* kernels = nullptr;  // from phasesWritten
  const float* loopSamples = nullptr;
  bool finiteLoop = false;
  bool transformed = false;
  uint32_t maxBits = 0;
  float phases[kSearchSampleStep][kPhaseLength] = {};
  // Sums of squares of each phase's segment from its start, in float64.
  double prefix[kSearchSampleStep][kSegmentLength + 1] = {};
  // Each search's reference, zero beyond its window.
  alignas(16) float reference[2][kCorrelationLength] = {};
  alignas(16) float spectrum[5][kSpectrumFloats] = {};
  alignas(16) float work[2 * kDecimatedLength] = {};
  // The inverses' outputs, per search and pair: real and imaginary parts.
  alignas(16) float lags[2][2][2][kLagsNeeded + 3] = {};
  double scale = 1.0;  // of the transforms' input, a power of two
  CandidateStream streams[2][kSearchSampleStep] = {};
  // Per search and phase: the radius of every estimate, in the transforms'
  // output scale, and the factor from there to the loop's.
  double outputRadius[2][kSearchSampleStep] = {};
  double toLoop = 1.0;
  double referenceEnergy[2] = {};  // float64 sums of squares, for the bounds and the test for zero
  int32_t scored = 0;
  int16_t contenders[kMaxSearchCandidates] = {};
  int16_t ordered[kMaxSearchCandidates] = {};
  int32_t runEnd[kSearchSampleStep] = {};  // of each phase's contenders
  double upper[kMaxSearchCandidates] = {};
  double lower[kMaxSearchCandidates] = {};
  // Per phase, the window energies of the search at hand, in output order.
  static constexpr int32_t kStreamRoom = (kMaxSearchCandidates + 3) / 4 + 4;
  float streamEnergy[kSearchSampleStep][kStreamRoom] = {};
  int16_t streamSurvivors[kStreamRoom] = {};
};

}  // namespace kelvane
