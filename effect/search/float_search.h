// The kernels of the fast searches: the float pass (one reference window
// against several candidate windows at once) and the bound loops. Each
// instruction set has its own set, in its own translation unit; the one this
// processor runs is chosen once, when the library loads. The callers bound how
// far the float pass can be from the float64 sums from the depth of its
// additions, given below for every set.
#pragma once

#include <cstdint>

namespace kelvane {

constexpr int32_t kFloatPassLanes = 8;  // accumulators per candidate; lengths are multiples of this
// crossFloat4: each product is rounded once and passes through at most
// length / 8 additions into its accumulator and 3 more combining the
// accumulators.
constexpr int32_t kFloatPassExtraDepth = 4;
// slidingCross32: the product and at most length additions.
inline int32_t slidingCrossDepth(int32_t length) { return length + 1; }

struct SearchKernels {
  const char* name;
  // Whether the loop search takes the float pass over half windows first and
  // completes only the candidates that stay in reach (it pays where the float
  // pass is dear against the bounds).
  bool halvesFirst;
  // length a multiple of kFloatPassLanes; out[c] for candidate c.
  void (*crossFloat4)(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                      int32_t length, double* out);
  // Thirty-two candidates whose windows start one sample apart: candidate c
  // starts at base + 31 - c.
  void (*slidingCross32)(const float* ref, const float* base, int32_t length, double* out);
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
  // The capture's levelling pass: x[k] *= gain[k], bit for bit as the float32
  // multiplies of the baseline under the float unit's current modes; returns the larger of peakBits and the largest magnitude of
  // the results as bits, NaN counting as 0.
  int32_t (*scaleAndPeak)(float* x, const float* gain, int32_t count, int32_t peakBits);
};

// What every processor of the target runs.
const SearchKernels& baselineKernels();
#if defined(__x86_64__)
const SearchKernels& avx2Kernels();
#elif defined(__arm__)
const SearchKernels& neonKernels();
// float_search_neon.cpp
void crossFloat4Neon(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                     int32_t length, double* out);
void slidingCross32Neon(const float* ref, const float* base, int32_t length, double* out);
uint32_t splitPhasesNeon(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                         int32_t count);
int32_t scaleAndPeakNeon(float* x, const float* gain, int32_t count, int32_t peakBits);
uint32_t everyOtherNeon(const float* line, int32_t mask, int32_t start, int32_t count, float* out);
#endif
// The baseline's, which the wider sets fall back to.
uint32_t splitPhasesBaseline(const float* loop, float* phase0, float* phase1, float* phase2, float* phase3,
                             int32_t count);
int32_t scaleAndPeakBaseline(float* x, const float* gain, int32_t count, int32_t peakBits);
uint32_t everyOtherBaseline(const float* line, int32_t mask, int32_t start, int32_t count, float* out);
// Audio thread: the set this processor runs (AVX2 where an x86 processor has
// it, NEON where an ARM core has it).
const SearchKernels& searchKernels();

}  // namespace kelvane
