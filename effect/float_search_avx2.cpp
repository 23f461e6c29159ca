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
  const float* const cand[4] = {c0, c1, c2, c3};
  WideVector a[4] = {}, b[4] = {};
  int32_t k = 0;
  for (; k + 16 <= length; k += 16) {
    const WideVector r = load(ref + k);
    const WideVector q = load(ref + k + 8);
    for (int32_t c = 0; c < 4; ++c) {
      a[c] += r * load(cand[c] + k);
      b[c] += q * load(cand[c] + k + 8);
    }
  }
  if (k < length) {  // the last eight
    const WideVector r = load(ref + k);
    for (int32_t c = 0; c < 4; ++c) a[c] += r * load(cand[c] + k);
  }
  for (int32_t c = 0; c < 4; ++c) {
    const WideVector v = a[c] + b[c];
    out[c] = ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
  }
}

// Eight candidates per vector; even and odd reference samples go to separate
// accumulators, so that the adds of one sample do not wait for the previous
// one. Each product passes through at most length / 2 + 2 additions.
void slidingCross32Avx2(const float* ref, const float* base, int32_t length, double* out) {
  WideVector a[4] = {}, b[4] = {};
  int32_t j = 0;
  for (; j + 2 <= length; j += 2) {
    const WideVector r = broadcast(ref[j]);
    const WideVector s = broadcast(ref[j + 1]);
    for (int32_t v = 0; v < 4; ++v) {
      a[v] += r * load(base + j + 8 * v);
      b[v] += s * load(base + j + 1 + 8 * v);
    }
  }
  if (j < length) {
    const WideVector r = broadcast(ref[j]);
    for (int32_t v = 0; v < 4; ++v) a[v] += r * load(base + j + 8 * v);
  }
  for (int32_t v = 0; v < 4; ++v) {
    const WideVector sum = a[v] + b[v];
    for (int32_t lane = 0; lane < 8; ++lane) out[31 - (8 * v + lane)] = sum[lane];
  }
}

constexpr SearchKernels kAvx2{"avx2",           crossFloat4Avx2,     slidingCross32Avx2,  loopScoreBounds,
                              correlationBounds, splitPhasesBaseline, scaleAndPeakBaseline};

}  // namespace

const SearchKernels& avx2Kernels() { return kAvx2; }

}  // namespace kelvane
