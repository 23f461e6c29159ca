// The search kernels in 256-bit vectors, for x86 processors with AVX2; this
// file alone is compiled for AVX2 (effect/CMakeLists.txt).
#include <cstring>

#include "effect/search/float_pass_vectors.h"
#include "effect/search/float_search.h"
#include "effect/search/search_bounds.h"

namespace kelvane {
namespace {

typedef float WideVector __attribute__((vector_size(32)));

WideVector load(const float* p) { return loadVector<WideVector>(p); }

WideVector broadcast(float v) { return WideVector{v, v, v, v, v, v, v, v}; }

void crossFloat4Avx2(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                     int32_t length, double* out) {
  crossFloat4Vectors<WideVector>(ref, c0, c1, c2, c3, length, out);
}

// Eight candidates per vector; even and odd reference samples go to separate
// accumulators, so that the adds of one sample do not wait for the previous
// one; the even ones continue the sums given. Each product passes through
// at most length / 2 + 2 additions in a call, so at most length in calls of
// 4 or more samples.
void slidingGroupAvx2(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                      float* out) {
  WideVector a0 = load(from), a1 = load(from + 8), a2 = load(from + 16), a3 = load(from + 24);
  WideVector b0 = {}, b1 = {}, b2 = {}, b3 = {};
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
  const WideVector total[4] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3};
  std::memcpy(sums, total, sizeof total);
  slidingSumsOut(sums, out);
}

void slidingCross32Avx2(const float* ref, const float* base, int32_t length, const float* from, float* sums,
                        float* out, int32_t groups) {
  slidingGroups<slidingGroupAvx2>(ref, base, length, from, sums, out, groups);
}

constexpr SearchKernels kAvx2{"avx2",           &kBaselineTransforms, crossFloat4Avx2, slidingCross32Avx2,
                              spliceLeaderBaseline, spliceSurvivorsBaseline, loopScoreBounds,
                              correlationBounds, splitPhasesBaseline, everyOtherBaseline, levelRunBaseline};

}  // namespace

const SearchKernels& avx2Kernels() { return kAvx2; }

}  // namespace kelvane
