// The four-candidate float pass on the compiler's vector types, shared by the
// x86 kernel files (SSE in float_search.cpp, AVX2 in float_search_avx2.cpp),
// and the sliding pass's reversal, shared by every kernel file. Everything
// here has internal linkage: each file keeps its own copy, built for its own
// instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "effect/search/float_search.h"

namespace kelvane {
namespace {

// The sliding pass's sums into candidate order, where asked: out[31 - o] =
// sums[o]; the two never overlap, so the compiler may permute it in vectors.
inline void slidingSumsOut(const float* __restrict sums, float* __restrict out) {
  if (out == nullptr) return;
  for (int32_t o = 0; o < 32; ++o) out[31 - o] = sums[o];
}

// The sliding pass's groups one after the other, each by the set's pass over
// one group (inlined here, so that a group costs little more than its work).
template <void (*kGroup)(const float*, const float*, int32_t, const float*, float*, float*)>
void slidingGroups(const float* ref, const float* base, int32_t length, const float* from, float* sums, float* out,
                   int32_t groups) {
  for (int32_t g = 0; g < groups; ++g) {
    kGroup(ref, base - 32 * g, length, from != nullptr ? from + 32 * g : kZeroSums, sums + 32 * g,
           out != nullptr ? out + 32 * g : nullptr);
  }
}

template <typename Vector>
Vector loadVector(const float* p) {
  Vector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The lanes added pairwise, halves first: log2(lanes) additions deep.
template <typename Vector>
float laneTree(Vector v) {
  constexpr int32_t kLanes = sizeof(Vector) / sizeof(float);
  for (int32_t width = kLanes / 2; width > 0; width /= 2) {
    for (int32_t j = 0; j < width; ++j) v[j] += v[j + width];
  }
  return v[0];
}

// Two vectors per candidate: the reference loads are shared and eight
// accumulators hide the add latency. Each product passes through at most
// length / (2 lanes) + 1 additions into its accumulator (the last single
// vector of a length that is not a whole number of pairs), 1 adding the two
// accumulators and log2(lanes) across the lanes: within the depth
// float_search.h gives. (The compiler's own vectorizer picks the wrong
// direction for this loop nest.)
template <typename Vector>
void crossFloat4Vectors(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                        int32_t length, double* out) {
  constexpr int32_t kLanes = sizeof(Vector) / sizeof(float);
  Vector a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
  int32_t k = 0;
  for (; k + 2 * kLanes <= length; k += 2 * kLanes) {
    const Vector r = loadVector<Vector>(ref + k);
    const Vector q = loadVector<Vector>(ref + k + kLanes);
    a0 += r * loadVector<Vector>(c0 + k);
    b0 += q * loadVector<Vector>(c0 + k + kLanes);
    a1 += r * loadVector<Vector>(c1 + k);
    b1 += q * loadVector<Vector>(c1 + k + kLanes);
    a2 += r * loadVector<Vector>(c2 + k);
    b2 += q * loadVector<Vector>(c2 + k + kLanes);
    a3 += r * loadVector<Vector>(c3 + k);
    b3 += q * loadVector<Vector>(c3 + k + kLanes);
  }
  if (k < length) {  // one vector left
    const Vector r = loadVector<Vector>(ref + k);
    a0 += r * loadVector<Vector>(c0 + k);
    a1 += r * loadVector<Vector>(c1 + k);
    a2 += r * loadVector<Vector>(c2 + k);
    a3 += r * loadVector<Vector>(c3 + k);
  }
  out[0] = laneTree(a0 + b0);
  out[1] = laneTree(a1 + b1);
  out[2] = laneTree(a2 + b2);
  out[3] = laneTree(a3 + b3);
}

}  // namespace
}  // namespace kelvane
