// The transforms of the loop searches' correlations, written once over a
// vector type of W float lanes and a layout, and instantiated in the
// translation unit of each kernel set that uses it. Everything here has
// internal linkage: a copy built for one instruction set must never stand in
// for another's.
//
// Length N = 1728 = 4^3 3^3, decimation in frequency, stages of radix 4, 4,
// 4, 3, 3, 3. The first stage splits the sequence into its four quarters'
// sub-transforms; from then on every stage works inside each quarter, the
// same way in all four. Buffers are "sliced": vector x holds element x of
// the four quarters (flat complex position 4 x + quarter). In the block
// layout a vector is the four real parts, then the four imaginary parts
// (one SIMD register each); in the pair layout, four (real, imaginary) pairs
// (what the float unit loads as one double register and NEON splits on
// load). The last stage (radix 3) leaves the frequencies f, f + N/3 and f +
// 2N/3 side by side, so an inverse that needs only the lags 3t + c (t < N/3)
// combines each such triple into one value and finishes with a transform of
// length M = N/3 = 576 (decimation in frequency of the inverse).
//
// Every kernel set performs the same operations on every element in the same
// order, products rounded before they are added, as the error bound in
// docs/loop-search-bound.md assumes; sets differ at most where NEON flushes
// a subnormal that the float unit keeps.
#pragma once

#include <cstdint>

#include "effect/search/fft_correlation.h"

namespace kelvane {
namespace {

// One float: the float unit's own operations.
struct ScalarLane {
  static constexpr int32_t kWidth = 1;
  float v;
  static ScalarLane load(const float* p) { return {*p}; }
  static ScalarLane broadcast(const float* p) { return {*p}; }
  static void store(float* p, ScalarLane a) { *p = a.v; }
  static ScalarLane mla(ScalarLane acc, ScalarLane a, ScalarLane b) { return {acc.v + a.v * b.v}; }
  static ScalarLane mls(ScalarLane acc, ScalarLane a, ScalarLane b) { return {acc.v - a.v * b.v}; }
  static ScalarLane abs(ScalarLane a) { return {__builtin_fabsf(a.v)}; }
  static ScalarLane divide(ScalarLane a, ScalarLane b) { return {a.v / b.v}; }
  static bool greater(ScalarLane a, ScalarLane b) { return a.v > b.v; }
  static ScalarLane select(bool m, ScalarLane a, ScalarLane b) { return m ? a : b; }
  static bool anyNotLess(ScalarLane a, ScalarLane b) { return !(a.v < b.v); }
  static void transpose4(ScalarLane&, ScalarLane&, ScalarLane&, ScalarLane&) {}
  friend ScalarLane operator+(ScalarLane a, ScalarLane b) { return {a.v + b.v}; }
  friend ScalarLane operator-(ScalarLane a, ScalarLane b) { return {a.v - b.v}; }
  friend ScalarLane operator*(ScalarLane a, ScalarLane b) { return {a.v * b.v}; }
};

// The candidate passes, one stream at a time, W candidates a step (count a
// multiple of W; the callers pad).
template <typename V>
struct CandidateKernels {
  static constexpr int32_t W = V::kWidth;

  // Any largest y |y| / (floor + e): the first of equals within a lane, then
  // the lanes' best in order.
  static int32_t leader(const float* y, const float* e, int32_t count, float floor, float* key) {
    const V f = V::broadcast(&floor);
    V bestKey = V::broadcast(&kLowest), bestIndex = V::broadcast(&kLowest);
    float indexF[W];
    for (int32_t l = 0; l < W; ++l) indexF[l] = static_cast<float>(l);
    V index = V::load(indexF);
    const float stepF = static_cast<float>(W);
    const V step = V::broadcast(&stepF);
    for (int32_t k = 0; k < count; k += W) {
      const V yk = V::load(y + k);
      const V q = V::divide(yk * V::abs(yk), f + V::load(e + k));
      const auto better = V::greater(q, bestKey);
      bestKey = V::select(better, q, bestKey);
      bestIndex = V::select(better, index, bestIndex);
      index = index + step;
    }
    float keys[W], indices[W];
    V::store(keys, bestKey);
    V::store(indices, bestIndex);
    int32_t best = 0;
    float most = keys[0];
    best = static_cast<int32_t>(indices[0]);
    for (int32_t l = 1; l < W; ++l) {
      const int32_t at = static_cast<int32_t>(indices[l]);
      if (keys[l] > most || (keys[l] == most && at < best)) {
        most = keys[l];
        best = at;
      }
    }
    *key = most;
    return best;
  }

  static int32_t survivors(const float* y, const float* e, int32_t count, const CandidateTest& test, int16_t* out) {
    const V radius = V::broadcast(&test.radius), h = V::broadcast(&test.h), k = V::broadcast(&test.k),
            f = V::broadcast(&test.f), g = V::broadcast(&test.g);
    int32_t n = 0;
    for (int32_t at = 0; at < count; at += W) {
      const V yk = V::load(y + at) + radius;
      const V left = V::mla(h, yk, V::abs(yk)) * k;
      const V right = V::mla(f, V::load(e + at), g);
      // Not out of reach: the rare case, taken lane by lane.
      if (V::anyNotLess(left, right)) {
        float l[W], r[W];
        V::store(l, left);
        V::store(r, right);
        for (int32_t lane = 0; lane < W; ++lane) {
          if (!(l[lane] < r[lane]) && at + lane < count) out[n++] = static_cast<int16_t>(at + lane);
        }
      }
    }
    return n;
  }

  static constexpr float kLowest = -3.4028234663852886e38f;
};

template <typename V>
constexpr float CandidateKernels<V>::kLowest;

// V: the lanes; kPairs: the pair layout (W = 1, one quarter at a time), else
// the block layout (W = 4).
template <typename V, bool kPairs>
struct FftKernels {
  static constexpr int32_t W = V::kWidth;
  static_assert(kPairs ? W == 1 : W == 4, "pairs one lane at a time, blocks four");
  static constexpr int32_t N = kCorrelationLength;
  static constexpr int32_t M = kDecimatedLength;
  static constexpr FftLayout kLayout = kPairs ? FftLayout::kPairs : FftLayout::kBlocks;
  // Floats per vector (the four quarters of one element), the imaginary
  // part's offset, and the slices a vector of lanes holds one after another.
  static constexpr int32_t kVector = 8;
  static constexpr int32_t kIm = kPairs ? 1 : W;
  static constexpr int32_t kSlices = 4 / W;
  static constexpr int32_t kSliceStep = kPairs ? 2 : 0;

  struct Complex {
    V re;
    V im;
  };

  static Complex loadVector(const float* p) { return {V::load(p), V::load(p + kIm)}; }
  static void storeVector(float* p, const Complex& c) {
    V::store(p, c.re);
    V::store(p + kIm, c.im);
  }
  static Complex loadPlain(const float* re, const float* im, int32_t j) { return {V::load(re + j), V::load(im + j)}; }

  static Complex add(const Complex& a, const Complex& b) { return {a.re + b.re, a.im + b.im}; }
  static Complex sub(const Complex& a, const Complex& b) { return {a.re - b.re, a.im - b.im}; }
  // a - i b and a + i b: no rounding beyond the add.
  static Complex subTimesI(const Complex& a, const Complex& b) { return {a.re + b.im, a.im - b.re}; }
  static Complex addTimesI(const Complex& a, const Complex& b) { return {a.re - b.im, a.im + b.re}; }
  // a - t/2 (the halving exact), each part rounded once after its product.
  static Complex subHalf(const Complex& a, const Complex& t) {
    const V half = V::broadcast(&kHalf);
    return {V::mls(a.re, t.re, half), V::mls(a.im, t.im, half)};
  }
  static Complex scale(const Complex& a, const V& k) { return {a.re * k, a.im * k}; }
  // a w and a conj(w): each product rounded, then the two of a part added.
  static Complex mul(const Complex& a, const V& wr, const V& wi) {
    return {V::mls(a.re * wr, a.im, wi), V::mla(a.re * wi, a.im, wr)};
  }
  static Complex mulConj(const Complex& a, const V& wr, const V& wi) {
    return {V::mla(a.re * wr, a.im, wi), V::mls(a.im * wr, a.re, wi)};
  }
  // By a twiddle (re, im) at t: lane by lane (W floats of each), or the same in every lane.
  static Complex mulLanes(const Complex& a, const float* t) { return mul(a, V::load(t), V::load(t + W)); }
  static Complex mulConjLanes(const Complex& a, const float* t) { return mulConj(a, V::load(t), V::load(t + W)); }
  static Complex mulBy(const Complex& a, const float* t) { return mul(a, V::broadcast(t), V::broadcast(t + 1)); }
  static Complex mulConjBy(const Complex& a, const float* t) {
    return mulConj(a, V::broadcast(t), V::broadcast(t + 1));
  }

  // The four-point butterfly of decimation in frequency, before its
  // twiddles: with t0 = a + c, t1 = a - c, t2 = b + d, t3 = b - d:
  // y0 = t0 + t2, y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3.
  static void butterfly4(Complex& a, Complex& b, Complex& c, Complex& d) {
    const Complex t0 = add(a, c), t1 = sub(a, c), t2 = add(b, d), t3 = sub(b, d);
    a = add(t0, t2);
    b = subTimesI(t1, t3);
    c = sub(t0, t2);
    d = addTimesI(t1, t3);
  }
  // Its adjoint, after the conjugate twiddles: with t0 = a + c, t2 = a - c,
  // t1 = b + d, t3 = b - d: y0 = t0 + t1, y1 = t2 + i t3, y2 = t0 - t1,
  // y3 = t2 - i t3.
  static void butterfly4Adjoint(Complex& a, Complex& b, Complex& c, Complex& d) {
    const Complex t0 = add(a, c), t2 = sub(a, c), t1 = add(b, d), t3 = sub(b, d);
    a = add(t0, t1);
    b = addTimesI(t2, t3);
    c = sub(t0, t1);
    d = subTimesI(t2, t3);
  }
  // The three-point butterfly: with t = b + c, e = k (b - c) (k = sqrt(3)/2
  // in float32), m = a - t/2: y0 = a + t, y1 = m - i e, y2 = m + i e. Its
  // adjoint swaps y1 and y2.
  static void butterfly3(Complex& a, Complex& b, Complex& c, bool adjoint) {
    const Complex t = add(b, c);
    const Complex e = scale(sub(b, c), V::broadcast(&kSin60));
    const Complex m = subHalf(a, t);
    a = add(a, t);
    b = adjoint ? addTimesI(m, e) : subTimesI(m, e);
    c = adjoint ? subTimesI(m, e) : addTimesI(m, e);
  }

  // Stage 1 of the forward transform: radix 4, span N / 4, from plain arrays
  // (re + i im, N of each) into the sliced layout, with lane-by-lane
  // twiddles w^(k j) (6 W floats per W values of j).
  static void forwardFirst(const float* re, const float* im, const float* tw, float* out) {
    constexpr int32_t q = N / 4;
    for (int32_t j = 0; j < q; j += W, tw += 6 * W) {
      Complex p[4];
      for (int32_t k = 0; k < 4; ++k) p[k] = loadPlain(re, im, j + k * q);
      butterfly4(p[0], p[1], p[2], p[3]);
      p[1] = mulLanes(p[1], tw);
      p[2] = mulLanes(p[2], tw + 2 * W);
      p[3] = mulLanes(p[3], tw + 4 * W);
      // Lanes hold W values of j for quarter k; sliced, vector j holds the quarters.
      V::transpose4(p[0].re, p[1].re, p[2].re, p[3].re);
      V::transpose4(p[0].im, p[1].im, p[2].im, p[3].im);
      if (kPairs) {
        for (int32_t k = 0; k < 4; ++k) storeVector(out + kVector * j + 2 * k, p[k]);
      } else {
        for (int32_t l = 0; l < 4; ++l) storeVector(out + kVector * (j + l), p[l]);
      }
    }
  }

  // A stage inside the quarters (Q elements each): radix R (4 or 3), span H,
  // decimation in frequency, adjoint (conjugate twiddles first, then the
  // adjoint butterfly) or not; the same twiddles in every lane (none for H = 1).
  template <int32_t Q, int32_t R, int32_t H, bool kAdjoint>
  static void quarterStage(float* x, const float* tw) {
    constexpr int32_t kStride = kVector * H;
    for (int32_t s = 0; s < kSlices; ++s) {
      float* v = x + kSliceStep * s;
      for (int32_t base = 0; base < Q; base += R * H, v += (R - 1) * kStride) {
        const float* t = tw;
        for (int32_t j = 0; j < H; ++j, v += kVector, t += 2 * (R - 1)) {
          Complex a = loadVector(v), b = loadVector(v + kStride), c = loadVector(v + 2 * kStride), d = {};
          if (R == 4) d = loadVector(v + 3 * kStride);
          if (kAdjoint && H > 1) {
            b = mulConjBy(b, t);
            c = mulConjBy(c, t + 2);
            if (R == 4) d = mulConjBy(d, t + 4);
          }
          if (R == 4) {
            if (kAdjoint) {
              butterfly4Adjoint(a, b, c, d);
            } else {
              butterfly4(a, b, c, d);
            }
          } else {
            butterfly3(a, b, c, kAdjoint);
          }
          if (!kAdjoint && H > 1) {
            b = mulBy(b, t);
            c = mulBy(c, t + 2);
            if (R == 4) d = mulBy(d, t + 4);
          }
          storeVector(v, a);
          storeVector(v + kStride, b);
          storeVector(v + 2 * kStride, c);
          if (R == 4) storeVector(v + 3 * kStride, d);
        }
      }
    }
  }

  // The inverse's first step for the lags 3t + c: each triple of frequencies
  // f, f + M, f + 2M (side by side after the forward transform) combined as
  // the radix-3 stage of an inverse decimated in frequency would, branch c
  // only, times conj(w^(c f)) (lane by lane), into the sliced layout of
  // length M. One copy per branch, so that the others' arithmetic is left out.
  template <int32_t c>
  static void decimate(const float* x, const float* tw, float* out) {
    for (int32_t s = 0; s < kSlices; ++s) {
      const float* v = x + kSliceStep * s;
      float* to = out + kSliceStep * s;
      const float* t = tw + kSliceStep * s;
      for (int32_t g = 0; g < M / 4; ++g, v += 3 * kVector, to += kVector, t += kVector) {
        Complex a = loadVector(v), b = loadVector(v + kVector), d = loadVector(v + 2 * kVector);
        butterfly3(a, b, d, true);
        storeVector(to, c == 0 ? a : mulConj(c == 1 ? b : d, V::load(t), V::load(t + kIm)));
      }
    }
  }

  // The adjoint of stage 1 for length M (sliced in, plain out): conjugate
  // lane-by-lane twiddles (6 W floats per W values of j), then the adjoint
  // butterfly; only outputs below `needed` are stored.
  static void inverseLast(const float* x, const float* tw, int32_t needed, float* re, float* im) {
    constexpr int32_t q = M / 4;
    for (int32_t j = 0; j < q; j += W, tw += 6 * W) {
      Complex p[4];
      if (kPairs) {
        for (int32_t k = 0; k < 4; ++k) p[k] = loadVector(x + kVector * j + 2 * k);
      } else {
        for (int32_t l = 0; l < 4; ++l) p[l] = loadVector(x + kVector * (j + l));
      }
      V::transpose4(p[0].re, p[1].re, p[2].re, p[3].re);
      V::transpose4(p[0].im, p[1].im, p[2].im, p[3].im);
      p[1] = mulConjLanes(p[1], tw);
      p[2] = mulConjLanes(p[2], tw + 2 * W);
      p[3] = mulConjLanes(p[3], tw + 4 * W);
      butterfly4Adjoint(p[0], p[1], p[2], p[3]);
      for (int32_t k = 0; k < 4 && j + k * q < needed; ++k) {
        V::store(re + j + k * q, p[k].re);
        V::store(im + j + k * q, p[k].im);
      }
    }
  }

  static void forward(const float* re, const float* im, const FftTables& tables, float* out) {
    constexpr int32_t q = N / 4;
    forwardFirst(re, im, tables.forwardFirst(kLayout), out);
    quarterStage<q, kForwardRadix[0], kForwardSpan[0], false>(out, tables.forwardStage(0));
    quarterStage<q, kForwardRadix[1], kForwardSpan[1], false>(out, tables.forwardStage(1));
    quarterStage<q, kForwardRadix[2], kForwardSpan[2], false>(out, tables.forwardStage(2));
    quarterStage<q, kForwardRadix[3], kForwardSpan[3], false>(out, tables.forwardStage(3));
    quarterStage<q, kForwardRadix[4], kForwardSpan[4], false>(out, tables.forwardStage(4));
    static_assert(kQuarterStages == 5, "five stages inside the quarters");
  }

  // The lags 3t + c, t < needed (<= 3 M / 4), of the unnormalised inverse of
  // x (a spectrum in the forward transform's order), into plain arrays of
  // their real and imaginary parts; work holds 2 M floats.
  static void inverseDecimated(const float* x, int32_t c, int32_t needed, const FftTables& tables, float* work,
                               float* re, float* im) {
    constexpr int32_t q = M / 4;
    if (c == 0) {
      decimate<0>(x, tables.decimation(kLayout, 1), work);  // the sum reads no twiddles
    } else if (c == 1) {
      decimate<1>(x, tables.decimation(kLayout, 1), work);
    } else {
      decimate<2>(x, tables.decimation(kLayout, 2), work);
    }
    quarterStage<q, kForwardRadix[3], kDecimatedSpan[3], true>(work, tables.decimatedStage(3));
    quarterStage<q, kForwardRadix[2], kDecimatedSpan[2], true>(work, tables.decimatedStage(2));
    quarterStage<q, kForwardRadix[1], kDecimatedSpan[1], true>(work, tables.decimatedStage(1));
    quarterStage<q, kForwardRadix[0], kDecimatedSpan[0], true>(work, tables.decimatedStage(0));
    static_assert(kDecimatedStages == 4, "four stages inside the quarters");
    inverseLast(work, tables.decimatedFirst(kLayout), needed, re, im);
  }

  // The products pass: for every frequency, S_A = W + conj(W(-f)) and S_B =
  // -i (W - conj(W(-f))), twice the references' spectra, then the four
  // products Z conj(S): over z0, z1 for S_A, into pb0, pb1 for S_B.
  static void products(float* z0, float* z1, const float* w, const int32_t* partner, float* pb0, float* pb1) {
    float* const out[2][2] = {{z0, z1}, {pb0, pb1}};
    for (int32_t n = 0; n < 2 * N; n += 2 * W) {
      // Flat positions 4 x + l from n / 2: one in pairs, four in blocks.
      const Complex z[2] = {loadVector(z0 + n), loadVector(z1 + n)};
      const Complex wp = loadVector(w + n);
      float minus[2 * W];
      for (int32_t l = 0; l < W; ++l) {
        const float* p = w + partner[n / 2 + l];
        minus[l] = p[0];
        minus[W + l] = p[kIm];
      }
      const Complex wm = {V::load(minus), V::load(minus + W)};
      const Complex s[2] = {{wp.re + wm.re, wp.im - wm.im}, {wp.im + wm.im, wm.re - wp.re}};
      for (int32_t k = 0; k < 2; ++k) {
        for (int32_t p = 0; p < 2; ++p) storeVector(out[k][p] + n, mulConj(z[p], s[k].re, s[k].im));
      }
    }
  }

  static constexpr float kHalf = 0.5f;
  static constexpr float kSin60 = 0.866025403784438646763723f;  // sqrt(3)/2, rounded to float32
};

template <typename V, bool kPairs>
constexpr float FftKernels<V, kPairs>::kHalf;
template <typename V, bool kPairs>
constexpr float FftKernels<V, kPairs>::kSin60;

}  // namespace
}  // namespace kelvane
