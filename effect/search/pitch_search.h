// The splice search of the pitch voices: among the candidate targets around
// the nominal jump, the one whose waveform best matches what the read position
// is about to play (normalised correlation, with a small penalty for the
// distance from the nominal jump). Fast: a float pass bounds every float32
// score, and the float64 sums run only where the bound leaves a score or the
// choice open. It chooses exactly what the exact evaluation (exactOffset, one
// sum per loop) chooses.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "effect/core/constants.h"
#include "effect/search/float_search.h"

namespace kelvane {

constexpr int32_t kCompareStep = 2;
constexpr int32_t kSearchRadius = 340;
constexpr int32_t kSearchStep = 2;
constexpr int32_t kSearchCandidates = 2 * kSearchRadius / kSearchStep + 1;  // 341
constexpr int32_t kCandidateMargin = 8;  // beyond the comparison length behind the input
constexpr int32_t kMaxCandidateDelay = 7592;  // away from the oldest part of the line
constexpr float kInitialBestScore = -2.0f;
constexpr float kDistancePenalty = -0.02f;  // at the widest offset; prefers the nominal jump
constexpr double kCandidateEnergyFloor = 1e-9;
constexpr double kCorrelationFloor = 1e-12;
// Longer comparisons (never made by the two voices) go to the exact search.
constexpr int32_t kMaxComparePairs = 400;
constexpr int32_t kPaddedComparePairs = (kMaxComparePairs + kFloatPassLanes - 1) / kFloatPassLanes * kFloatPassLanes;

inline float distancePenalty(int32_t k) {
  return static_cast<float>(std::abs(k)) * kDistancePenalty / static_cast<float>(kSearchRadius);
}

// The windows one splice compares, every second sample of n: the reference
// starts dInt samples behind the write position, candidate k baseInt + k.
struct SpliceWindows {
  int32_t baseInt;
  int32_t dInt;
  int32_t n;
};

class SpliceAhead;

class PitchSearch {
 public:
  // line: a delay line, most recently written at writeIndex. The float pass
  // runs on the processor's kernel set unless a test names another; ahead,
  // where given, may hold part of it, taken before the splice, and is then
  // completed in place.
  PitchSearch(const float* line, int32_t writeIndex, const SpliceWindows& windows,
              const SearchKernels* kernels = nullptr, SpliceAhead* ahead = nullptr)
      : kernels(kernels != nullptr ? *kernels : searchKernels()),
        ahead(ahead),
        line(line),
        w(writeIndex),
        baseInt(windows.baseInt),
        dInt(windows.dInt),
        n(windows.n) {}
  PitchSearch(const PitchSearch&) = delete;
  PitchSearch& operator=(const PitchSearch&) = delete;

  // Audio thread, inside a splice: the best offset from baseInt; bounded
  // scratch in this object (on the caller's stack).
  int32_t bestOffset();
  // Any thread: the same choice, the exact evaluation.
  int32_t exactOffset() const;
  // Audio thread: the same choice when every sample compared is +0, where
  // every correlation is exactly 0 and the penalty alone decides (nearest the
  // nominal jump, the earlier offset on a tie).
  static int32_t silentOffset(const SpliceWindows& windows);

 private:
  friend class SpliceAhead;
  static constexpr int32_t kGroupCandidates = 32;
  static constexpr int32_t kCrossGroups = (kSearchCandidates + kGroupCandidates - 1) / kGroupCandidates;
  // Read by the last group only, for candidates that do not exist.
  static constexpr int32_t kSpanPadding = kCrossGroups * kGroupCandidates - kSearchCandidates;
  static constexpr int32_t kSpan = kSearchCandidates - 1 + kPaddedComparePairs;  // every window, end to end

  // The phases of bestOffset, in order.
  void gatherWindows();
  // The smallest period up to kGroupCandidates of span[0, length), compared
  // as bits; 0 when it has none that short (length at least 64).
  static int32_t periodOf(const float* span, int32_t length);
  // Whether span[from, to) goes on with the period (from at least period).
  static bool repeats(const float* span, int32_t from, int32_t to, int32_t period);
  // Every candidate's sums from the first group's, where the windows read so
  // far repeat with the period.
  static void spreadPeriod(float* sums, int32_t period);
  void floatPass();
  // How many of the float pass's columns ahead holds for this splice (0 when
  // it holds none or is aimed at another).
  int32_t columnsAhead() const;
  void candidateEnergies();
  // The screen's constants; false where its float32 numbers could leave the
  // normal range (then every candidate is bounded in float64).
  bool screenFor(SpliceScreen& screen) const;
  // The float64 bounds of candidates list[0, count), written at their q.
  void boundScores(const int16_t* list, int32_t count);
  // Among list[0, count) in order, scored exactly where the bounds leave it open.
  int32_t choose(const int16_t* list, int32_t count, float most) const;
  float exactScore(int32_t q) const;

  const SearchKernels& kernels;
  SpliceAhead* ahead;
  const float* line;
  int32_t w;
  int32_t baseInt;
  int32_t dInt;
  int32_t n;
  int32_t pairs = 0;
  int32_t paddedPairs = 0;
  int32_t fromAhead = 0;  // the columns ahead holds
  // Every second sample, unwrapped: ref is what the read position is about to
  // play, and candidate k = -340 + 2q starts at span[340 - q]. Zeros pad ref
  // to whole float lanes, so the padding adds nothing to any sum. Where ahead
  // holds columns these, and sums, are its own.
  float refOwn[kPaddedComparePairs];
  float spanPadded[kSpanPadding + kSpan];
  float* ref = refOwn;
  float* span = spanPadded + kSpanPadding;
  uint32_t maxBits = 0;  // the largest magnitude compared, as bits
  uint32_t refBits = 0;  // 0 when every reference sample is +-0
  double refEnergy = 0.0;
  double energyErrorAll = 0.0;  // of every candidate's energy
  float sumsOwn[kCrossGroups * kGroupCandidates];  // the float pass, group q0 at sums[q0 + 31 - c] for q0 + c
  float* sums = sumsOwn;
  float cross[kCrossGroups * kGroupCandidates];
  double energy[kSearchCandidates];
  float energyNarrow[kSearchCandidates];  // the same, rounded to float32
  double maxEnergy = 0.0;
  int16_t survivors[kSearchCandidates + 1];
  // The float64 bound loop's inputs for the candidates it bounds.
  double boundCross[kSearchCandidates];
  double boundEnergy[kSearchCandidates];
  float boundPenalty[kSearchCandidates];
  float boundLower[kSearchCandidates];
  float boundUpper[kSearchCandidates];
  // Each candidate's float32 score lies in [lower, upper]; when both are the
  // same float, that is the score.
  float lower[kSearchCandidates];
  float upper[kSearchCandidates];
};

// The float pass of the splice to come, taken column by column (one
// reference sample against every candidate) in the blocks before it, as the
// line fills: once a splice has chosen its target, when the next one fires and
// what it compares follow from the read position alone. It gathers every
// sample only once it is written, so that up to the splice the line holds it
// still, and the search takes the columns and the samples over where it is
// the splice aimed at (the same windows, write position and kernels);
// otherwise it runs whole. Whatever changes the line other than by writing
// on from the latest sample must clear it. Fixed members only: a voice holds one.
class SpliceAhead {
 public:
  // Audio thread: no columns, no splice aimed at.
  void clear() {
    framesLeft = 0;
    columns = 0;
  }
  // Audio thread: the next splice fires frames frames after the latest write
  // (at least 1), at write position w, comparing windows. Takes no column yet.
  void aim(const SearchKernels& kernels, int32_t w, const SpliceWindows& windows, int32_t frames);
  bool aimed() const { return framesLeft > 0; }
  int32_t columnsTaken() const { return columns; }
  // Audio thread, after a block of frames frames was written to line: within
  // the last kSteps blocks as long before the splice, takes the columns whose
  // samples are all written, in shares about even over the blocks left, so
  // that no block takes them all; the block before the splice takes every
  // one there is (few steps per splice: each costs a kernel call per group).
  // Once the splice's frame has gone by, forgets it.
  void advance(const float* line, int32_t frames) {
    if (framesLeft == 0) return;
    if (framesLeft - frames > (kSteps - 1) * frames) {
      framesLeft -= frames;
      return;
    }
    advanceAimed(line, frames);
  }

 private:
  friend class PitchSearch;
  static constexpr int32_t kSpanPadding = PitchSearch::kSpanPadding;
  static constexpr int32_t kSpan = PitchSearch::kSpan;
  static constexpr int32_t kGroupCandidates = PitchSearch::kGroupCandidates;
  static constexpr int32_t kCrossGroups = PitchSearch::kCrossGroups;
  static constexpr int32_t kSteps = 4;

  void advanceAimed(const float* line, int32_t frames);

  const SearchKernels* kernels = nullptr;
  int32_t w = 0;
  SpliceWindows windows = {0, 0, 0};
  int32_t framesLeft = 0;  // from the latest write to the splice; 0 when none is aimed at
  int32_t pairs = 0;
  int32_t paddedPairs = 0;
  int32_t columns = 0;  // taken, a multiple of 4
  // While the span gathered repeats with a period up to 32 (its smallest),
  // the columns are the first group's alone; 0 once they are every group's.
  int32_t period = 0;
  int32_t refGathered = 0;
  int32_t spanGathered = 0;
  // What the search's gathering gives for the samples gathered so far.
  uint32_t refBits = 0;
  uint32_t spanBits = 0;
  double refEnergy = 0.0;
  // As the search's own: span index t at spanPadded[kSpanPadding + t].
  float ref[kPaddedComparePairs] = {};
  float spanPadded[kSpanPadding + kSpan] = {};
  float sums[kCrossGroups * kGroupCandidates] = {};
};

}  // namespace kelvane
