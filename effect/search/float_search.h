// The kernels of the fast searches: the float pass (one reference window
// against several candidate windows at once) and the bound loops. Each
// instruction set has its own set, in its own translation unit; the one this
// processor runs is chosen once, when the library loads. The callers bound how
// far the float pass can be from the float64 sums from the depth of its
// additions, given below for every set.
#pragma once

#include <cstdint>

#include "effect/search/fft_correlation.h"

namespace kelvane {

// A levelling run's result that leaves the largest magnitude to another pass.
constexpr uint32_t kNoMagnitudeBound = 0xffffffffu;
// The gain of the capture's levelling as it glides; the kernels' assembly
// reads the three in this order.
struct LevelGlide {
  float gain;
  float target;
  float step;
};
constexpr int32_t kFloatPassLanes = 8;  // accumulators per candidate; lengths are multiples of this
// crossFloat4: each product is rounded once and passes through at most
// length / 8 additions into its accumulator and 3 more combining the
// accumulators.
constexpr int32_t kFloatPassExtraDepth = 4;
// slidingCross32: the product and at most length additions, also where the
// sums are taken in several calls of at least 4 samples each (length their total).
inline int32_t slidingCrossDepth(int32_t length) { return length + 1; }

// Where a sliding pass's sums start from nothing.
extern const float kZeroSums[32];

// The constants of the splice search's float32 screen (splice_screen.h),
// each rounded the safe way.
struct SpliceScreen {
  float radius;  // of the float pass's sums, up, at least 2^-100
  float energyFactor;  // energies scaled down for their rounding
  float energyError;  // then less this, up
  float floor;  // the energy floor, down
  float correlationFloor;  // down
  float refEnergy;  // down
  float margin;  // absolute, on the score's float32 rounding
  float k;  // on the left side's rounding
  float tMin;  // the least threshold the screen works with
  float rMin;  // the least right side
};

struct SearchKernels {
  const char* name;
  // The loop searches' transforms and candidate passes.
  const CorrelationKernels* transforms;
  // length a multiple of kFloatPassLanes; out[c] for candidate c.
  void (*crossFloat4)(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                      int32_t length, double* out);
  // Groups of thirty-two windows that start one sample apart, group g's at
  // base - 32 g + o for o < 32; length a multiple of 4, at least 4. Its
  // sums[32 g + o] = from[32 g + o] (+0 where from is null) plus the window's
  // products in order, so that a sum can be taken in parts, each continuing
  // the last (from may be sums); out, where given, then gets each group's the
  // other way round, out[32 g + 31 - o] (candidate c starting at base - 32 g + 31 - c).
  void (*slidingCross32)(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                         float* out, int32_t groups);
  // The splice search's leader among candidates [first, last] (any choice
  // is sound), and its screen over [from, to) against a threshold, the
  // survivors appended to out after n of them (splice_screen.h).
  int32_t (*spliceLeader)(const float* cross, const float* energy, const float* penalty, int32_t first,
                          int32_t last, const SpliceScreen& screen);
  int32_t (*spliceSurvivors)(const float* cross, const float* energy, const float* penalty, int32_t from, int32_t to,
                             float threshold, const SpliceScreen& screen, int16_t* out, int32_t n);
  // The bound loops of search_bounds.h.
  void (*loopScoreBounds)(double* cross, const double* energy, const double* energyError, double* upper,
                          int32_t count, double energyFloor, double sumError, double crossScale, double flushLoss);
  void (*correlationBounds)(const double* cross, const double* energy, const float* penalty, float* lower,
                            float* upper, int32_t count, double energyError, double refEnergy,
                            double correlationFloor, double energyFloor, double sumError, double crossScale,
                            double flushLoss);
  // The loop split into its four phases: phase[p][m] = loop[4 m + p] for
  // 4 m + p < 4 count; returns the largest magnitude as bits (NaN included).
  uint32_t (*splitPhases)(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                          int32_t count);
  // Every second sample of a circular line of mask + 1 samples: out[t] =
  // line[(start + 2 t) AND mask] for t < count; returns the largest magnitude
  // as bits (NaN included).
  uint32_t (*everyOther)(const float* line, int32_t mask, int32_t start, int32_t count, float* out);
  // The capture's levelling over one run of count samples at the loop's
  // indices first, first + 1, ...: before each sample the gain steps towards
  // the target, g = g + (target - g) step, then loop[first + k] = x[k] g, also
  // into phases[(first + k) % 4][(first + k) / 4], all bit for bit as the
  // float unit's float32 operations under its current modes; the glide ends
  // holding the last gain. x may be loop + first. Returns the larger of most
  // and the largest magnitude of the products as bits (NaN included), or
  // kNoMagnitudeBound where the set leaves that to the caller, over the whole
  // loop once it is levelled.
  uint32_t (*levelRun)(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                       float* const* phases, uint32_t most);
};

// What every processor of the target runs.
const SearchKernels& baselineKernels();
#if defined(__x86_64__)
const SearchKernels& avx2Kernels();
#elif defined(__aarch64__)
const SearchKernels& neonKernels();
#elif defined(__arm__)
const SearchKernels& neonKernels();
// float_search_neon.cpp
void crossFloat4Neon(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                     int32_t length, double* out);
void slidingCross32Neon(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                        float* out, int32_t groups);
uint32_t splitPhasesNeon(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                         int32_t count);
uint32_t levelRunNeon(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                      float* const* phases, uint32_t most);
uint32_t everyOtherNeon(const float* line, int32_t mask, int32_t start, int32_t count, float* out);
int32_t spliceLeaderNeon(const float* cross, const float* energy, const float* penalty, int32_t first, int32_t last,
                         const SpliceScreen& screen);
int32_t spliceSurvivorsNeon(const float* cross, const float* energy, const float* penalty, int32_t from, int32_t to,
                            float threshold, const SpliceScreen& screen, int16_t* out, int32_t n);
#endif
// The baseline's, which the wider sets fall back to.
uint32_t splitPhasesBaseline(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                             int32_t count);
uint32_t levelRunBaseline(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                          float* const* phases, uint32_t most);
// levelRun's per-sample form, which always returns the largest magnitude.
uint32_t levelSamplesBaseline(const float* x, int32_t count, int32_t first, LevelGlide* glide, float* loop,
                              float* const* phases, uint32_t most);
uint32_t everyOtherBaseline(const float* line, int32_t mask, int32_t start, int32_t count, float* out);
int32_t spliceLeaderBaseline(const float* cross, const float* energy, const float* penalty, int32_t first,
                             int32_t last, const SpliceScreen& screen);
int32_t spliceSurvivorsBaseline(const float* cross, const float* energy, const float* penalty, int32_t from,
                                int32_t to, float threshold, const SpliceScreen& screen, int16_t* out, int32_t n);
// Audio thread: the set this processor runs (AVX2 where an x86 processor has
// it, NEON where an ARM core has it, as every AArch64 core does).
const SearchKernels& searchKernels();

}  // namespace kelvane
