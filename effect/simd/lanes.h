// The thin vector wrappers the frame kernels are written over, and the
// scalar one. A kernel is a template over a wrapper L and does, lane by lane,
// the same float32 operations in the same order whatever L is, so every
// wrapper gives the scalar code's bits. A wrapper offers, for L::kWidth lanes:
//
//   L::F, L::U, L::I   float32, uint32 (bits, or masks of all ones or zero)
//                      and int32 lanes; F has + - *, U has & | ~ +, I has +
//   L::One             the width-1 wrapper of the same translation unit, which
//                      runs what is left of a chunk (splitByWidth)
//   load, store        of float, uint32_t and int32_t arrays, unaligned;
//                      storeBits stores U lanes into a float array
//   splat, splatBits, splatInt, ramp(first) (first + lane), ramp(first, step)
//   bits(F), floats(U) the same lanes seen as the other type
//   greater, isNan, abs, select, any, finite, magnitudeAbove, toFloat,
//   shiftRight16, fraction16: see the scalar wrapper below
//   Pair               both channels of one frame (left, right), with + - *,
//                      splatPair, loadPair, storePair; pairs(l, r, p) gives
//                      frame k's pair in p[k], unpairs the way back
//   cubicTaps          the four taps of each lane's four-point read (see the
//                      scalar wrapper)
//
// The wrappers live in an anonymous namespace, so every kernel instantiated
// over one has internal linkage: a unit built for NEON and the baseline unit
// never share a copy of anything, not even at width 1, which a linker could
// otherwise merge and keep the NEON-built copy of.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvane {
namespace simd {
namespace {

struct Scalar {
  static constexpr int32_t kWidth = 1;
  using One = Scalar;

  struct F {
    float v;
    friend F operator+(F a, F b) { return {a.v + b.v}; }
    friend F operator-(F a, F b) { return {a.v - b.v}; }
    friend F operator*(F a, F b) { return {a.v * b.v}; }
  };
  struct U {
    uint32_t v;
    friend U operator&(U a, U b) { return {a.v & b.v}; }
    friend U operator|(U a, U b) { return {a.v | b.v}; }
    friend U operator~(U a) { return {~a.v}; }
    friend U operator+(U a, U b) { return {a.v + b.v}; }
  };
  struct I {
    int32_t v;
    friend I operator+(I a, I b) { return {a.v + b.v}; }
  };
  struct Pair {
    float l, r;
    friend Pair operator+(Pair a, Pair b) { return {a.l + b.l, a.r + b.r}; }
    friend Pair operator-(Pair a, Pair b) { return {a.l - b.l, a.r - b.r}; }
    friend Pair operator*(Pair a, Pair b) { return {a.l * b.l, a.r * b.r}; }
  };
  // The taps of a four-point read at index i: i - 1, i, i + 1, i + 2.
  struct Taps {
    F ym1, y0, y1, y2;
  };

  static F load(const float* p) { return {*p}; }
  static U load(const uint32_t* p) { return {*p}; }
  static I load(const int32_t* p) { return {*p}; }
  static void store(float* p, F x) { *p = x.v; }
  static void store(uint32_t* p, U x) { *p = x.v; }
  static void store(int32_t* p, I x) { *p = x.v; }
  static void storeBits(float* p, U x) { std::memcpy(p, &x.v, sizeof x.v); }
  static F splat(float x) { return {x}; }
  static U splatBits(uint32_t x) { return {x}; }
  static I splatInt(int32_t x) { return {x}; }
  static I ramp(int32_t first) { return {first}; }
  static U ramp(uint32_t first, uint32_t) { return {first}; }

  static U bits(F x) {
    uint32_t b;
    std::memcpy(&b, &x.v, sizeof b);
    return {b};
  }
  static F floats(U x) {
    float f;
    std::memcpy(&f, &x.v, sizeof f);
    return {f};
  }
  static U mask(bool b) { return {b ? ~0u : 0u}; }
  // x < y for x, y below 2^31, as a mask: the sign of x - y, spread (a
  // compare and a conditional move cost more on ARM).
  static U below(uint32_t x, uint32_t y) { return {static_cast<uint32_t>(static_cast<int32_t>(x - y) >> 31)}; }

  // a > b; false where either is NaN.
  static U greater(F a, F b) { return mask(a.v > b.v); }
  static U isNan(F x) { return mask(x.v != x.v); }
  static F abs(F x) { return {__builtin_fabsf(x.v)}; }
  // a where m is set, else b.
  static F select(U m, F a, F b) { return {m.v != 0 ? a.v : b.v}; }
  static U select(U m, U a, U b) { return {m.v != 0 ? a.v : b.v}; }
  static bool any(U m) { return m.v != 0; }
  // Lanes whose value is finite (from its bits).
  static U finite(U b) { return below(b.v & 0x7fffffffu, 0x7f800000u); }
  // Lanes whose magnitude (from the bits, NaN above every number) is above b's.
  static U magnitudeAbove(U a, U b) { return below(b.v & 0x7fffffffu, a.v & 0x7fffffffu); }
  static F toFloat(I x) { return {static_cast<float>(x.v)}; }
  // A 16.16 fixed-point position's whole part and fraction (exact: 16 bits).
  static I shiftRight16(U x) { return {static_cast<int32_t>(x.v >> 16)}; }
  static F fraction16(U x) { return {static_cast<float>(x.v & 0xffffu) * 0x1p-16f}; }

  static Pair splatPair(float x) { return {x, x}; }
  static Pair loadPair(const float* p) { return {p[0], p[1]}; }
  static void storePair(float* p, Pair x) {
    p[0] = x.l;
    p[1] = x.r;
  }
  static void pairs(F l, F r, Pair* p) { p[0] = {l.v, r.v}; }
  static void unpairs(const Pair* p, F& l, F& r) {
    l.v = p[0].l;
    r.v = p[0].r;
  }

  // A circular line of mask + 1 samples. (kTwoApart, a hint that the reads
  // of neighbouring lanes sit two samples apart, matters to wider lanes.)
  template <bool kTwoApart>
  [[gnu::always_inline]] static Taps cubicTaps(const float* line, int32_t mask, I i) {
    return {{line[(i.v - 1) & mask]}, {line[i.v & mask]}, {line[(i.v + 1) & mask]}, {line[(i.v + 2) & mask]}};
  }
};

// body(lanes, from, to) over [0, count): the whole groups of L::kWidth
// frames at L, what is left at width 1, so that one body serves both.
template <class L, class Body>
inline void splitByWidth(int32_t count, Body&& body) {
  const int32_t whole = count - count % L::kWidth;
  body(L{}, 0, whole);
  if (whole < count) body(typename L::One{}, whole, count);
}

template <class L>
void fill(float* out, float value, int32_t count) {
  splitByWidth<L>(count, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    for (int32_t n = from; n < to; n += V::kWidth) V::store(out + n, V::splat(value));
  });
}

}  // namespace
}  // namespace simd
}  // namespace kelvane
