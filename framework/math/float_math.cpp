// Both functions follow, operation for operation, the algorithms Debian 12's
// C library computes them with (tanh from expm1 after fdlibm, e^x from a
// table of 2^(i/32) and a cubic in double), so that their results are those
// of the x86_64 and armhf libraries. The arm64 library runs the same
// algorithms with fused multiply-adds: its tanh rounds 75,372 results, for
// arguments from 0.00098 to 4.73, differently (by up to 3 ulp).
//
// tanh and expm1: Copyright (C) 1993 by Sun Microsystems, Inc. All rights
// reserved. Developed at SunPro, a Sun Microsystems, Inc. business.
// Permission to use, copy, modify, and distribute this software is freely
// granted, provided that this notice is preserved.
#include "framework/math/float_math.h"

#include <cstdint>
#include <limits>

#include "framework/math/bit_cast.h"
#include "framework/math/tanh_constants.h"

namespace mpc::math {
namespace {

uint32_t bitsOf(float x) { return bitCast<uint32_t>(x); }
float floatOf(uint32_t bits) { return bitCast<float>(bits); }

constexpr uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr uint32_t kInfinityBits = 0x7f800000u;
constexpr uint32_t kOneBits = 0x3f800000u;  // 1.0f
constexpr int32_t kMantissaBits = 23;

// y * 2^k by the exponent field, for a y whose result stays normal.
float scaleByPowerOfTwo(float y, int32_t k) {
  return floatOf(bitsOf(y) + (static_cast<uint32_t>(k) << kMantissaBits));
}

// e^u - 1 with the argument reduced to r = u - k ln 2 (ln 2 in two parts), a
// rational approximation on |r| <= ln 2 / 2, and the scaling by 2^k done on
// the exponent. Only for what tanh gives it: -2 < u < 0 and 2 <= u < 44.
float expm1ForTanh(float u) {
  using namespace tanh_constants;
  const uint32_t magnitude = bitsOf(u) & kMagnitudeBits;
  const bool negative = u < 0.0f;
  int32_t k = 0;
  float x = u;
  float c = 0.0f;  // what the reduction lost
  if (magnitude > kHalfLn2Bits) {
    float hi, lo;
    if (negative && magnitude < kOneAndHalfLn2Bits) {
      hi = u + kLn2Hi;
      lo = -kLn2Lo;
      k = -1;
    } else {
      k = static_cast<int32_t>(kInvLn2 * u + (negative ? -0.5f : 0.5f));
      const float t = static_cast<float>(k);
      hi = u - t * kLn2Hi;  // exact: kLn2Hi has the low bits free
      lo = t * kLn2Lo;
    }
    x = hi - lo;
    c = (hi - x) - lo;
  } else if (magnitude < kNegligibleBits) {
    return u;
  }

  const float hfx = 0.5f * x;
  const float hxs = x * hfx;
  const float r1 = 1.0f + hxs * (kQ1 + hxs * (kQ2 + hxs * (kQ3 + hxs * (kQ4 + hxs * kQ5))));
  const float t = 3.0f - r1 * hfx;
  float e = hxs * ((r1 - t) / (6.0f - x * t));
  if (k == 0) return x - (x * e - hxs);
  e = x * (e - c) - c;
  e -= hxs;
  if (k == -1) return 0.5f * (x - e) - 0.5f;
  if (k <= -2 || k > 56) return scaleByPowerOfTwo(1.0f - (e - x), k) - 1.0f;
  if (k < 23) {
    const float oneLessUlp = floatOf(kOneBits - (0x1000000u >> k));  // 1 - 2^-k
    return scaleByPowerOfTwo(oneLessUlp - (e - x), k);
  }
  const float ulp = floatOf(static_cast<uint32_t>(0x7f - k) << kMantissaBits);  // 2^-k
  return scaleByPowerOfTwo((x - (e + ulp)) + 1.0f, k);
}

// The table and cubic of e^x: 2^(i/32) rounded to double, less i << 47, so
// that adding k << 47 for k = 32 q + i gives the bits of 2^(k/32).
constexpr int32_t kExpTableBits = 5;
constexpr int32_t kExpTableSize = 1 << kExpTableBits;
constexpr uint64_t kExp2Table[kExpTableSize] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kInvLn2Scaled = 0x1.71547652b82fep+0 * kExpTableSize;  // 32 / ln 2
// Adding it rounds to an integer (ties to even) in the low bits.
constexpr double kRoundingShift = 0x1.8p+52;
// 2^(r/32) ~ 1 + r (kC2 + r kC1) + r^3 kC0 for |r| <= 1/2.
constexpr double kC0 = 0x1.c6af84b912394p-5 / (kExpTableSize * kExpTableSize * kExpTableSize);
constexpr double kC1 = 0x1.ebfce50fac4f3p-3 / (kExpTableSize * kExpTableSize);
constexpr double kC2 = 0x1.62e42ff0c52d6p-1 / kExpTableSize;

uint32_t top12(float x) { return bitsOf(x) >> 20; }

}  // namespace

float tanh(float x) {
  using tanh_constants::kSaturatedBits;
  using tanh_constants::kTinyBits;
  const uint32_t magnitude = bitsOf(x) & kMagnitudeBits;
  const bool negative = (bitsOf(x) & ~kMagnitudeBits) != 0;
  if (magnitude > kInfinityBits) return x + x;  // NaN
  float z;
  if (magnitude >= kSaturatedBits) {
    z = 1.0f;
  } else if (magnitude == 0) {
    return x;
  } else if (magnitude < kTinyBits) {
    return x * (1.0f + x);
  } else {
    z = tanhPositive(negative ? -x : x);
  }
  return negative ? -z : z;
}

float tanhPositive(float x) {
  if (bitsOf(x) >= kOneBits) {
    const float t = expm1ForTanh(2.0f * x);
    return 1.0f - 2.0f / (t + 2.0f);
  }
  const float t = expm1ForTanh(-2.0f * x);
  return -t / (t + 2.0f);
}

float exp(float x) {
  const uint32_t abstop = top12(x) & 0x7ff;
  if (abstop >= top12(88.0f)) {
    if (bitsOf(x) == bitsOf(-std::numeric_limits<float>::infinity())) return 0.0f;
    if (abstop >= top12(std::numeric_limits<float>::infinity())) return x + x;  // NaN, +inf
    if (x > 0x1.62e42ep6f) return std::numeric_limits<float>::infinity();  // above ln(2^128)
    if (x < -0x1.9fe368p6f) return 0.0f;  // below ln(2^-150)
  }
  // x 32 / ln 2 = k + r with an integer k and |r| <= 1/2.
  const double z = kInvLn2Scaled * static_cast<double>(x);
  const double shifted = z + kRoundingShift;
  const uint64_t k = bitCast<uint64_t>(shifted);
  const double kd = shifted - kRoundingShift;
  const double r = z - kd;
  // e^x = 2^(k/32) 2^(r/32).
  const double scale = bitCast<double>(kExp2Table[k % kExpTableSize] + (k << (52 - kExpTableBits)));
  const double cubic = kC0 * r + kC1;
  const double r2 = r * r;
  const double y = (cubic * r2 + (kC2 * r + 1.0)) * scale;
  return static_cast<float>(y);
}

}  // namespace mpc::math
