// The SSE wrapper (see lanes.h): four lanes per register, which every x86-64
// processor has. Packed and scalar SSE operations round alike and follow the
// same flush modes, so it gives the scalar code's bits in every block.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "effect/simd/lanes.h"

namespace kelvane {
namespace simd {
namespace {

// Gives code templated over a vector wrapper its arithmetic on four 32-bit lanes, using SSE2
// intrinsics and keeping no state. Values enter through the loads, splats and ramps, and leave
// through the stores. Comparisons yield a U whose lanes are all ones or all zeros, which the
// bitwise operators combine and select and any consume. Stereo work takes another path: pairs
// turns separate channel registers into one Pair per frame, and unpairs turns them back.
struct Sse {
  static constexpr int32_t kWidth = 4;
  using One = Scalar;

  struct F {
    __m128 v;
    friend F operator+(F a, F b) { return {_mm_add_ps(a.v, b.v)}; }
    friend F operator-(F a, F b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend F operator*(F a, F b) { return {_mm_mul_ps(a.v, b.v)}; }
  };
  struct U {
    __m128i v;
    friend U operator&(U a, U b) { return {_mm_and_si128(a.v, b.v)}; }
    friend U operator|(U a, U b) { return {_mm_or_si128(a.v, b.v)}; }
    // SSE2 has no bitwise NOT, so each bit is flipped by XOR with all ones.
    friend U operator~(U a) { return {_mm_xor_si128(a.v, _mm_set1_epi32(-1))}; }
    friend U operator+(U a, U b) { return {_mm_add_epi32(a.v, b.v)}; }
  };
  struct I {
    __m128i v;
    friend I operator+(I a, I b) { return {_mm_add_epi32(a.v, b.v)}; }
  };
  // One frame's channels in the two low lanes (the others are never read).
  struct Pair {
    __m128 v;
    friend Pair operator+(Pair a, Pair b) { return {_mm_add_ps(a.v, b.v)}; }
    friend Pair operator-(Pair a, Pair b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend Pair operator*(Pair a, Pair b) { return {_mm_mul_ps(a.v, b.v)}; }
  };
  struct Taps {
    F ym1, y0, y1, y2;
  };

  static F load(const float* p) { return {_mm_loadu_ps(p)}; }
  static U load(const uint32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
  static I load(const int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
  static void store(float* p, F x) { _mm_storeu_ps(p, x.v); }
  static void store(uint32_t* p, U x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
  static void store(int32_t* p, I x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
  static void storeBits(float* p, U x) { _mm_storeu_ps(p, _mm_castsi128_ps(x.v)); }
  static F splat(float x) { return {_mm_set1_ps(x)}; }
  static U splatBits(uint32_t x) { return {_mm_set1_epi32(static_cast<int32_t>(x))}; }
  static I splatInt(int32_t x) { return {_mm_set1_epi32(x)}; }
  static I ramp(int32_t first) { return {_mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3))}; }
  // The lanes are computed unsigned, so a ramp past the top wraps: first 0xfffffffe with step 1
  // gives 0xfffffffe, 0xffffffff, 0, 1.
  static U ramp(uint32_t first, uint32_t step) {
    return {_mm_setr_epi32(static_cast<int32_t>(first), static_cast<int32_t>(first + step),
                           static_cast<int32_t>(first + 2 * step), static_cast<int32_t>(first + 3 * step))};
  }

  static U bits(F x) { return {_mm_castps_si128(x.v)}; }
  static F floats(U x) { return {_mm_castsi128_ps(x.v)}; }

  // An ordered compare: a lane where either side is NaN gives zeros.
  static U greater(F a, F b) { return {_mm_castps_si128(_mm_cmpgt_ps(a.v, b.v))}; }
  static U isNan(F x) { return {_mm_castps_si128(_mm_cmpunord_ps(x.v, x.v))}; }
  static F abs(F x) { return {_mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))}; }
  // A bitwise blend, so each mask lane must be all ones or all zeros; a partial mask would mix
  // bits of a and b.
  static F select(U m, F a, F b) {
    const __m128 mf = _mm_castsi128_ps(m.v);
    return {_mm_or_ps(_mm_and_ps(mf, a.v), _mm_andnot_ps(mf, b.v))};
  }
  static U select(U m, U a, U b) { return {_mm_or_si128(_mm_and_si128(m.v, a.v), _mm_andnot_si128(m.v, b.v))}; }
  // Lanes equal to zero become all ones, so the byte mask is 0xffff exactly when no lane has a bit
  // set.
  static bool any(U m) { return _mm_movemask_epi8(_mm_cmpeq_epi32(m.v, _mm_setzero_si128())) != 0xffff; }
  // The magnitude bits are non-negative as int32, so the signed compares order them.
  static U finite(U b) {
    return {_mm_cmplt_epi32(_mm_and_si128(b.v, _mm_set1_epi32(0x7fffffff)), _mm_set1_epi32(0x7f800000))};
  }
  // Unlike greater, this ranks a NaN above infinity, since its magnitude bits are larger.
  static U magnitudeAbove(U a, U b) {
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    return {_mm_cmpgt_epi32(_mm_and_si128(a.v, magnitude), _mm_and_si128(b.v, magnitude))};
  }
  static F toFloat(I x) { return {_mm_cvtepi32_ps(x.v)}; }
  // A logical shift, so the result is 0 to 65535 and never negative. With fraction16 it splits a
  // 16.16 position: 0x00038000 gives 3 and 0.5.
  static I shiftRight16(U x) { return {_mm_srli_epi32(x.v, 16)}; }
  static F fraction16(U x) {
    return {_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(x.v, _mm_set1_epi32(0xffff))), _mm_set1_ps(0x1p-16f))};
  }

  static Pair splatPair(float x) { return {_mm_set1_ps(x)}; }
  // Two floats, aligned as floats only.
  static Pair loadPair(const float* p) {
    // Reads just eight bytes, so a pair at the very end of a buffer is fine, and zeroes the upper
    // lanes.
    return {_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))};
  }
  static void storePair(float* p, Pair x) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(x.v)); }
  static void pairs(F l, F r, Pair* p) {
    // low is l0 r0 l1 r1 and high is l2 r2 l3 r3; movehl then brings the second frame of each down
    // to the two low lanes.
    const __m128 low = _mm_unpacklo_ps(l.v, r.v), high = _mm_unpackhi_ps(l.v, r.v);
    p[0] = {low};
    p[1] = {_mm_movehl_ps(low, low)};
    p[2] = {high};
    p[3] = {_mm_movehl_ps(high, high)};
  }
  static void unpairs(const Pair* p, F& l, F& r) {
    const __m128 low = _mm_movelh_ps(p[0].v, p[1].v), high = _mm_movelh_ps(p[2].v, p[3].v);
    // low is l0 r0 l1 r1 here, so the even lanes gather the left channel and the odd lanes the
    // right.
    l.v = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    r.v = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
  }

  template <bool kTwoApart>
  [[gnu::always_inline]] static Taps cubicTaps(const float* line, int32_t mask, I index) {
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index.v);
    auto tap = [&](int32_t d) {
      // SSE2 has no gather, so the lanes are read one by one. The mask must be a power of two less
      // one; it wraps each tap separately: index 0 with d = -1 and mask 1023 reads line[1023].
      return F{_mm_setr_ps(line[(i[0] + d) & mask], line[(i[1] + d) & mask], line[(i[2] + d) & mask],
                           line[(i[3] + d) & mask])};
    };
    return {tap(-1), tap(0), tap(1), tap(2)};
  }
};

}  // namespace
}  // namespace simd
}  // namespace kelvane
