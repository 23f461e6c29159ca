// The search kernels in 256-bit vectors, for x86 processors with AVX2; this
// file alone is compiled for AVX2 (effect/CMakeLists.txt).
#include <cstring>

#include "effect/float_search.h"
#include "effect/search_bounds.h"

namespace kelvane {
namespace {

typedef float WideVector __attribute__((vector_size(32)));

WideVector load(const float* p) {
  WideVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

WideVector broadcast(float v) { return WideVector{v, v, v, v, v, v, v, v}; }

// Each product passes through at most length / 16 additions into its
// accumulator and 4 combining: within the depth float_search.h gives.
void crossFloat4Avx2(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                     int32_t length, double* out) {
  WideVector a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
  int32_t k = 0;
  for (; k + 16 <= length; k += 16) {
    const WideVector r = load(ref + k);
    const WideVector q = load(ref + k + 8);
    a0 += r * load(c0 + k);
    b0 += q * load(c0 + k + 8);
    a1 += r * load(c1 + k);
    b1 += q * load(c1 + k + 8);
    a2 += r * load(c2 + k);
    b2 += q * load(c2 + k + 8);
    a3 += r * load(c3 + k);
    b3 += q * load(c3 + k + 8);
  }
  if (k < length) {  // the last eight
    const WideVector r = load(ref + k);
    a0 += r * load(c0 + k);
    a1 += r * load(c1 + k);
    a2 += r * load(c2 + k);
    a3 += r * load(c3 + k);
  }
  const WideVector sums[4] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3};
  for (int32_t c = 0; c < 4; ++c) {
    const WideVector& v = sums[c];
    out[c] = ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
  }
}

// Eight candidates per vector; even and odd reference samples go to separate
// accumulators, so that the adds of one sample do not wait for the previous
// one. Each product passes through at most length / 2 + 2 additions.
void slidingCross32Avx2(const float* ref, const float* base, int32_t length, double* out) {
  WideVector a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
  int32_t j = 0;
  for (; j + 2 <= length; j += 2) {
    const WideVector r = broadcast(ref[j]);
    const WideVector s = broadcast(ref[j + 1]);
    const float* b = base + j;
    a0 += r * load(b);
    a1 += r * load(b + 8);
    a2 += r * load(b + 16);
    a3 += r * load(b + 24);
    b0 += s * load(b + 1);
    b1 += s * load(b + 9);
    b2 += s * load(b + 17);
    b3 += s * load(b + 25);
  }
  if (j < length) {
    const WideVector r = broadcast(ref[j]);
    const float* b = base + j;
    a0 += r * load(b);
    a1 += r * load(b + 8);
    a2 += r * load(b + 16);
    a3 += r * load(b + 24);
  }
  const WideVector sums[4] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3};
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t lane = 0; lane < 8; ++lane) out[31 - (8 * v + lane)] = sums[v][lane];
  }
}

constexpr SearchKernels kAvx2{"avx2",           false, crossFloat4Avx2, slidingCross32Avx2, loopScoreBounds,
                              correlationBounds, splitPhasesBaseline, scaleAndPeakBaseline};

}  // namespace

const SearchKernels& avx2Kernels() { return kAvx2; }

}  // namespace kelvane
