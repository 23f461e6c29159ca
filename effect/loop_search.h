// The loop-point search of a capture, fast: a vectorizable float pass with a
// bound on how far it can be from the float64 sums, then the float64 sums in
// their own order only for the lags that can still win. Chooses exactly the
// lag FreezeEngine::bestSpliceLag chooses, first-wins ties included.
#pragma once

#include <cstdint>

#include "effect/loop_voice.h"

namespace kelvane {

// Lag search for one head's splice: the reference window is the loop's last
// seam-length stretch before the head's loop end.
struct SpliceSearch {
  int32_t referenceStart;
  int32_t firstLag;
  int32_t lastLag;  // inclusive
  int32_t fallbackLag;  // when no candidate scores
};

constexpr int32_t kSearchLagStep = 3;
constexpr int32_t kSearchSampleStep = 4;
constexpr int32_t kSearchPairs = kSeamLength / kSearchSampleStep;  // 512
constexpr double kSearchEnergyFloor = 1e-9;
constexpr double kNoScore = -1e30;
constexpr int32_t kMaxSearchCandidates = 1434;  // loop A: lags 7500 to 11799
constexpr int32_t kPhaseLength = kLoopLength / kSearchSampleStep;  // 3500

class LoopSearch {
 public:
  // Audio thread, inside a capture; no allocation, the scratch is members.
  // setLoop takes the loop both searches then run on; it must stay unchanged
  // until they are done.
  void setLoop(const float* loop);
  int32_t bestLag(const SpliceSearch& search);
  // Both in one (tests and benchmarks).
  int32_t bestLag(const float* loop, const SpliceSearch& search) {
    setLoop(loop);
    return bestLag(search);
  }

 private:
  const float* loopSamples = nullptr;
  bool finiteLoop = false;
  double flushLoss = 0.0;  // see loop_search.cpp
  // Every fourth loop sample by phase, so that each candidate window is contiguous.
  float phase[kSearchSampleStep][kPhaseLength] = {};
  double energy[kMaxSearchCandidates] = {};
  double energyError[kMaxSearchCandidates] = {};
  double cross[kMaxSearchCandidates] = {};  // the float pass, then each candidate's lower bound
  double upper[kMaxSearchCandidates] = {};  // each candidate's score is at most this
  int16_t contenders[kMaxSearchCandidates] = {};
};

}  // namespace kelvane
