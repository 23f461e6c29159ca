#include "effect/float_search.h"

namespace kelvane {
namespace {

#if defined(__x86_64__)
// Chosen once when the library loads; the processor does not change.
bool processorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kUseAvx2 = processorHasAvx2();

typedef float WideVector __attribute__((vector_size(32)));

__attribute__((target("avx2"))) WideVector loadWide(const float* p) {
  WideVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// As crossFloat4Portable with eight lanes per vector: each product passes
// through at most length / 16 additions into its accumulator and 4 combining.
__attribute__((target("avx2"))) void crossFloat4Avx2(const float* ref, const float* c0, const float* c1,
                                                     const float* c2, const float* c3, int32_t length,
                                                     double* out) {
  WideVector a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
  int32_t k = 0;
  for (; k + 16 <= length; k += 16) {
    const WideVector r = loadWide(ref + k);
    const WideVector q = loadWide(ref + k + 8);
    a0 += r * loadWide(c0 + k);
    b0 += q * loadWide(c0 + k + 8);
    a1 += r * loadWide(c1 + k);
    b1 += q * loadWide(c1 + k + 8);
    a2 += r * loadWide(c2 + k);
    b2 += q * loadWide(c2 + k + 8);
    a3 += r * loadWide(c3 + k);
    b3 += q * loadWide(c3 + k + 8);
  }
  if (k < length) {  // the last eight
    const WideVector r = loadWide(ref + k);
    a0 += r * loadWide(c0 + k);
    a1 += r * loadWide(c1 + k);
    a2 += r * loadWide(c2 + k);
    a3 += r * loadWide(c3 + k);
  }
  const WideVector sums[4] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3};
  for (int32_t c = 0; c < 4; ++c) {
    const WideVector& v = sums[c];
    out[c] = ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
  }
}

// As slidingCross32Portable with eight candidates per vector; even and odd
// reference samples go to separate accumulators, so that the adds of one
// sample do not wait for the previous one. Each product passes through at most
// length / 2 + 2 additions.
__attribute__((target("avx2"))) void slidingCross32Avx2(const float* ref, const float* base, int32_t length,
                                                        double* out) {
  WideVector a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
  int32_t j = 0;
  for (; j + 2 <= length; j += 2) {
    const WideVector r = {ref[j], ref[j], ref[j], ref[j], ref[j], ref[j], ref[j], ref[j]};
    const float t = ref[j + 1];
    const WideVector s = {t, t, t, t, t, t, t, t};
    const float* b = base + j;
    a0 += r * loadWide(b);
    a1 += r * loadWide(b + 8);
    a2 += r * loadWide(b + 16);
    a3 += r * loadWide(b + 24);
    b0 += s * loadWide(b + 1);
    b1 += s * loadWide(b + 9);
    b2 += s * loadWide(b + 17);
    b3 += s * loadWide(b + 25);
  }
  if (j < length) {
    const WideVector r = {ref[j], ref[j], ref[j], ref[j], ref[j], ref[j], ref[j], ref[j]};
    const float* b = base + j;
    a0 += r * loadWide(b);
    a1 += r * loadWide(b + 8);
    a2 += r * loadWide(b + 16);
    a3 += r * loadWide(b + 24);
  }
  const WideVector sums[4] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3};
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t lane = 0; lane < 8; ++lane) out[31 - (8 * v + lane)] = sums[v][lane];
  }
}
#endif

}  // namespace

bool wideVectors() {
#if defined(__x86_64__)
  return kUseAvx2;
#else
  return false;
#endif
}

void crossFloat4(const float* ref, const float* c0, const float* c1, const float* c2, const float* c3,
                 int32_t length, double* out) {
#if defined(__x86_64__)
  if (kUseAvx2) {
    crossFloat4Avx2(ref, c0, c1, c2, c3, length, out);
    return;
  }
#endif
  crossFloat4Portable(ref, c0, c1, c2, c3, length, out);
}

void slidingCross32(const float* ref, const float* base, int32_t length, double* out) {
#if defined(__x86_64__)
  if (kUseAvx2) {
    slidingCross32Avx2(ref, base, length, out);
    return;
  }
#endif
  slidingCross32Portable(ref, base, length, out);
}

}  // namespace kelvane
