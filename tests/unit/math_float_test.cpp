// The float functions of the audio path give the same bits on every target.
// Natively, the project's own functions (framework/math) are compared with
// Debian's x86_64 library over every argument the effect can pass them where
// the result is neither exact nor saturated. On every target, under qemu too,
// they and the C-library functions the effect keeps are compared with digests
// of the x86_64 results on every 997th of those arguments. After an intended
// change of a function, print the digests on the native build with
// KELVANE_MATH_PRINT=1 build/native/tests/kelvane_unit_tests --gtest_filter='FloatMath*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "framework/math/bit_cast.h"
#include "framework/math/float_math.h"

namespace {

uint32_t bitsOf(float x) { return mpc::math::bitCast<uint32_t>(x); }
float floatOf(uint32_t bits) { return mpc::math::bitCast<float>(bits); }

using Function = float (*)(float);

// Every float from `from` to `to` (one sign), in the order of their bits.
struct Arguments {
  float from, to;
  uint32_t first() const { return std::min(bitsOf(from), bitsOf(to)); }
  uint32_t last() const { return std::max(bitsOf(from), bitsOf(to)); }
};

std::string shown(const Arguments& a) {
  char text[64];
  std::snprintf(text, sizeof text, "[%a, %a]", a.from, a.to);
  return text;
}

constexpr uint32_t kSampleStep = 997;

uint64_t digestOf(Function f, const Arguments& arguments, uint32_t step) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the result bits
  for (uint64_t bits = arguments.first(); bits <= arguments.last(); bits += step) {
    hash = (hash ^ bitsOf(f(floatOf(static_cast<uint32_t>(bits))))) * 1099511628211ull;
  }
  return hash;
}

bool printing() {
  const char* print = std::getenv("KELVANE_MATH_PRINT");
  return print != nullptr && std::strcmp(print, "1") == 0;
}

float ownTanh(float x) { return mpc::math::tanh(x); }
float ownExp(float x) { return mpc::math::exp(x); }
float tenTo(float x) { return powf(10.0f, x); }  // output gain: 10^(dB / 20)
// The geometric parameters' mappings: fade-in 5-3000 ms, release 50-6000 ms, filter 150-12000 Hz.
float pow600(float x) { return powf(600.0f, x); }
float pow120(float x) { return powf(120.0f, x); }
float pow80(float x) { return powf(80.0f, x); }
float logarithm(float x) { return logf(x); }  // their inverse mappings: log(plain / min), 1 to 600
float sine(float x) { return sinf(x); }  // tone filter: w = 2 pi fc / rate, at most 0.9 pi
float cosine(float x) { return cosf(x); }
float squareRoot(float x) { return sqrtf(x); }

// Where the clipper's tanh rounds to 1, and where e^x underflows to 0 and
// rounds to 1 (the one-pole coefficients of every sample rate and time).
const Arguments kTanhArguments{floatOf(1), 22.0f};
const Arguments kExpArguments{-0x1.9fe368p6f, -0x1p-26f};

}  // namespace

TEST(FloatMath, SampledResultsAreTheX86LibrarysOnEveryTarget) {
  struct Case {
    const char* name;
    Function f;
    Arguments arguments;
    uint64_t digest;
  };
  const Case cases[] = {
      {"mpc::math::tanh", ownTanh, kTanhArguments, 0x0cca350905160ceeull},
      {"mpc::math::exp", ownExp, kExpArguments, 0x99e542d646568c6aull},
      {"powf(10, x)", tenTo, {-1.2f, -0.0f}, 0xe860c8ded482dc1full},
      {"powf(10, x)", tenTo, {0.0f, 0.6f}, 0x4ebafe9442524a04ull},
      {"powf(600, x)", pow600, {0.0f, 1.0f}, 0x5c54832465c94e13ull},
      {"powf(120, x)", pow120, {0.0f, 1.0f}, 0xd2d8f7596a91590eull},
      {"powf(80, x)", pow80, {0.0f, 1.0f}, 0x1aa7778c26472b55ull},
      {"logf", logarithm, {1.0f, 600.0f}, 0x5adda6ff9feab8b2ull},
      {"sinf", sine, {floatOf(1), 3.14159274f}, 0xbfa238bdbd798d96ull},
      {"cosf", cosine, {floatOf(1), 3.14159274f}, 0x3234b8f43c501f13ull},
      {"sqrtf", squareRoot, {0.0f, std::numeric_limits<float>::max()}, 0xc9aff5e4c0a26296ull},
  };
  for (const Case& c : cases) {
    const uint64_t digest = digestOf(c.f, c.arguments, kSampleStep);
    if (printing()) std::printf("      {\"%s\", ..., 0x%016llxull},\n", c.name, static_cast<unsigned long long>(digest));
    EXPECT_EQ(digest, c.digest) << c.name << " differs from the x86_64 results somewhere in " << shown(c.arguments);
  }
}

#if defined(__x86_64__)
// Natively, against the system's library itself: every argument in an
// optimized build (seconds), every 97th in a debug one.
TEST(FloatMath, OwnFunctionsAreTheX86LibrarysOverTheEffectsArguments) {
#if defined(__OPTIMIZE__)
  constexpr uint32_t kStep = 1;
#else
  constexpr uint32_t kStep = 97;
#endif
  // Where the x86_64 library's result depends on the processor: with FMA it
  // takes another code path that rounds this one differently (the value here
  // is that of the path without FMA, of armhf and of arm64).
  struct Pinned {
    uint32_t argument, result;
  };
  const Pinned pinnedExp[] = {{0xc27c65d9u, 0x11fa2992u}};

  struct Case {
    const char* name;
    Function own;
    Function library;
    Arguments arguments;
  };
  const Case cases[] = {
      {"tanh", ownTanh, [](float x) { return tanhf(x); }, kTanhArguments},
      {"exp", ownExp, [](float x) { return expf(x); }, kExpArguments},
  };
  for (const Case& c : cases) {
    int64_t differing = 0;
    for (uint64_t bits = c.arguments.first(); bits <= c.arguments.last(); bits += kStep) {
      const float x = floatOf(static_cast<uint32_t>(bits));
      uint32_t expected = bitsOf(c.library(x));
      if (c.own == ownExp) {
        for (const Pinned& p : pinnedExp) {
          if (p.argument == bits) expected = p.result;
        }
      }
      const uint32_t own = bitsOf(c.own(x));
      if (own != expected && ++differing <= 5) {
        ADD_FAILURE() << c.name << "(" << std::hexfloat << x << ") gives bits " << std::hex << own
                      << ", the library " << expected;
      }
    }
    EXPECT_EQ(differing, 0) << c.name << " over " << shown(c.arguments);
  }
}
#endif

TEST(FloatMath, EdgesAndSymmetry) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Function f;
    float x, expected;
  };
  const Case cases[] = {
      {"tanh", ownTanh, 0.0f, 0.0f},          {"tanh", ownTanh, -0.0f, -0.0f},
      {"tanh", ownTanh, 0x1p-60f, 0x1p-60f},  {"tanh", ownTanh, 22.0f, 1.0f},
      {"tanh", ownTanh, -30.0f, -1.0f},       {"tanh", ownTanh, kInf, 1.0f},
      {"tanh", ownTanh, -kInf, -1.0f},        {"tanh", ownTanh, kNan, kNan},
      {"exp", ownExp, 0.0f, 1.0f},            {"exp", ownExp, -0.0f, 1.0f},
      {"exp", ownExp, 1.0f, 2.71828175f},     {"exp", ownExp, -0x1p-30f, 1.0f},
      {"exp", ownExp, 88.8f, kInf},           {"exp", ownExp, -104.0f, 0.0f},
      {"exp", ownExp, kInf, kInf},            {"exp", ownExp, -kInf, 0.0f},
      {"exp", ownExp, kNan, kNan},
  };
  for (const Case& c : cases) {
    const float y = c.f(c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(y)) << c.name << "(" << c.x << ") = " << y;
    } else {
      EXPECT_EQ(bitsOf(y), bitsOf(c.expected)) << c.name << "(" << c.x << ") = " << y;
    }
  }
  // tanh is odd: the clipper's negative half is the positive one mirrored.
  for (uint64_t bits = kTanhArguments.first(); bits <= kTanhArguments.last(); bits += 100003) {
    const float x = floatOf(static_cast<uint32_t>(bits));
    ASSERT_EQ(bitsOf(mpc::math::tanh(-x)), bitsOf(-mpc::math::tanh(x))) << x;
  }
}
