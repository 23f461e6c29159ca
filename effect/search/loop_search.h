// The loop-point searches of a capture. Fast: a float pass with a bound on
// how far it can be from the float64 sums, then the float64 sums in their own
// order only for the lags that can still win. It chooses exactly the lag the
// exact evaluation (exactLag, one sum per loop) chooses, first-wins ties
// included.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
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

class LoopSearch {
 public:
  // Audio thread, inside a capture; no allocation, the scratch is members.
  // setLoop takes the loop both searches then run on, and the kernel set
  // they run (the processor's, searchKernels()); the loop must stay unchanged
  // until they are done.
  void setLoop(const float* loop, const SearchKernels& kernels);
  int32_t bestLag(const SpliceSearch& search);
  // Any thread: the lag whose candidate window best matches the reference
  // window (first wins on ties), or search.fallbackLag when none scores above
  // kNoScore; the exact evaluation, one sum per loop.
  static int32_t exactLag(const float* loop, const SpliceSearch& search);

 private:
  // The phases of bestLag, in order; they share the scratch below.
  bool fitsThePhases(const SpliceSearch& search);
  void floatPass(int32_t offset, int32_t length, const int16_t* which, int32_t n);
  void slideEnergies(bool halves);
  double firstHalfBound(int32_t i, double secondEnergyHi) const;
  void complete(const int16_t* which, int32_t n);
  double boundCompleted(const int16_t* which, int32_t n);
  double completeAndBound();
  double boundAll();
  void keepContenders(double best);
  void refineContenders(double best);
  void dropRepeats();
  int32_t scoreContenders(const SpliceSearch& search) const;
  const float* window(int32_t candidate) const {
    // Never negative (fitsThePhases), so a mask and a shift split it.
    const uint32_t start = static_cast<uint32_t>(firstStart - kSearchLagStep * candidate);
    return &phase[start % kSearchSampleStep][start / kSearchSampleStep];
  }

  const SearchKernels& kernelSet() const { return *kernels; }

  const SearchKernels* kernels = nullptr;  // from setLoop
  const float* loopSamples = nullptr;
  bool finiteLoop = false;
  double flushLoss = 0.0;  // see setLoop
  // Every fourth loop sample by phase, so that each candidate window is contiguous.
  float phase[kSearchSampleStep][kPhaseLength] = {};
  // The search at hand.
  const float* ref = nullptr;
  int32_t count = 0;
  int32_t firstStart = 0;  // of candidate 0's window; later ones start earlier
  double refEnergyHi = 0.0;
  double secondRefEnergyHi = 0.0;
  double halfScale = 0.0;  // of the first-half bounds
  double secondRefNorm = 0.0;
  double energy[kMaxSearchCandidates] = {};
  double energyError[kMaxSearchCandidates] = {};
  // The float pass over each window's first half, then over the whole window
  // for the candidates that are completed (over whole windows at once where
  // the kernel set says so), then their lower bounds.
  double cross[kMaxSearchCandidates] = {};
  // Each candidate's score is at most this: from its first half, then, for
  // the completed ones, from its whole window.
  double upper[kMaxSearchCandidates] = {};
  int16_t contenders[kMaxSearchCandidates] = {};  // the completed candidates, then those in reach
  int32_t numContenders = 0;
};

}  // namespace kelvane
