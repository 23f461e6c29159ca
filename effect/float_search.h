// The float pass shared by the fast searches: one reference window against
// several candidate windows at once. The callers bound how far its sums can be
// from the float64 ones from the depth of its additions, given below. On x86
// processors with AVX2 the same sums run in 256-bit vectors (float_search.cpp),
// in fewer additions per accumulator than counted here.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvane {

constexpr int32_t kFloatPassLanes = 8;  // accumulators per candidate; lengths are multiples of this
// Each product is rounded once and passes through at most length / 8 additions
// into its accumulator and 3 more combining the accumulators.
constexpr int32_t kFloatPassExtraDepth = 4;

#if defined(__SSE2__)
// SSE vectors, two per candidate: the reference loads are shared and eight
// accumulators hide the add latency. (The compiler's own vectorizer picks the
// wrong direction for this loop nest.)
typedef float FloatPassVector __attribute__((vector_size(16)));

inline FloatPassVector loadFloatPassVector(const float* p) {
  FloatPassVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float floatPassLaneSum(FloatPassVector a, FloatPassVector b) {
  const FloatPassVector s = a + b;
  return (s[0] + s[2]) + (s[1] + s[3]);
}

inline void crossFloat4Portable(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                        int32_t length, double* out) {
  FloatPassVector a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {};
  for (int32_t k = 0; k < length; k += kFloatPassLanes) {
    const FloatPassVector r = loadFloatPassVector(ref + k);
    const FloatPassVector q = loadFloatPassVector(ref + k + 4);
    a0 += r * loadFloatPassVector(c0 + k);
    b0 += q * loadFloatPassVector(c0 + k + 4);
    a1 += r * loadFloatPassVector(c1 + k);
    b1 += q * loadFloatPassVector(c1 + k + 4);
    a2 += r * loadFloatPassVector(c2 + k);
    b2 += q * loadFloatPassVector(c2 + k + 4);
    a3 += r * loadFloatPassVector(c3 + k);
    b3 += q * loadFloatPassVector(c3 + k + 4);
  }
  out[0] = floatPassLaneSum(a0, b0);
  out[1] = floatPassLaneSum(a1, b1);
  out[2] = floatPassLaneSum(a2, b2);
  out[3] = floatPassLaneSum(a3, b3);
}

// Thirty-two candidates whose windows start one sample apart: candidate c
// starts at base + 31 - c. For each reference sample one load serves four
// candidates, and eight accumulators keep the adders busy. Each product is
// rounded once and passes through at most length additions.
inline void slidingCross32Portable(const float* ref, const float* base, int32_t length, double* out) {
  FloatPassVector a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
  for (int32_t j = 0; j < length; ++j) {
    const FloatPassVector r = {ref[j], ref[j], ref[j], ref[j]};
    const float* b = base + j;
    a0 += r * loadFloatPassVector(b);
    a1 += r * loadFloatPassVector(b + 4);
    a2 += r * loadFloatPassVector(b + 8);
    a3 += r * loadFloatPassVector(b + 12);
    a4 += r * loadFloatPassVector(b + 16);
    a5 += r * loadFloatPassVector(b + 20);
    a6 += r * loadFloatPassVector(b + 24);
    a7 += r * loadFloatPassVector(b + 28);
  }
  const FloatPassVector sums[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t lane = 0; lane < 4; ++lane) out[31 - (4 * v + lane)] = sums[v][lane];
  }
}
#else
// Independent accumulators: on an in-order core the adds overlap instead of
// waiting for each other.
inline float crossFloat(const float* ref, const float* cand, int32_t length) {
  float acc[kFloatPassLanes] = {};
  for (int32_t k = 0; k < length; k += kFloatPassLanes) {
    for (int32_t j = 0; j < kFloatPassLanes; ++j) acc[j] += ref[k + j] * cand[k + j];
  }
  for (int32_t width = kFloatPassLanes / 2; width > 0; width /= 2) {
    for (int32_t j = 0; j < width; ++j) acc[j] += acc[j + width];
  }
  return acc[0];
}

inline void crossFloat4Portable(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                        int32_t length, double* out) {
  out[0] = crossFloat(ref, c0, length);
  out[1] = crossFloat(ref, c1, length);
  out[2] = crossFloat(ref, c2, length);
  out[3] = crossFloat(ref, c3, length);
}

inline void slidingCross32Portable(const float* ref, const float* base, int32_t length, double* out) {
  for (int32_t c = 0; c < 32; ++c) out[c] = crossFloat(ref, base + 31 - c, length);
}
#endif
// slidingCross32's depth (length additions and the product) also covers
// crossFloat's.
inline int32_t slidingCrossDepth(int32_t length) { return length + 1; }

// Whether this processor runs the AVX2 variants (decided when the library loads).
bool wideVectors();

// Audio thread. length a multiple of kFloatPassLanes; out[c] for candidate c.
void crossFloat4(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                 int32_t length, double* out);
// Audio thread. Candidate c starts at base + 31 - c.
void slidingCross32(const float* ref, const float* base, int32_t length, double* out);

}  // namespace kelvane
