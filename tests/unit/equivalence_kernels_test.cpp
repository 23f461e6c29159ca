// The frame loop's kernel sets give the baseline's bits: each kernel of the
// NEON set (where the processor has NEON) against the baseline set, on material
// with the values that tell operations apart (NaN, infinities, signed zeros,
// subnormals, the largest floats, values at the clipper's knee and the
// filter's floor), at every chunk length up to the longest, with subnormals
// flushed as the block driver runs them. Under qemu-arm the armhf tests run
// with and without NEON; without it these tests have nothing to compare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effect/frame_kernels.h"
#include "effect/mix/output_stage.h"
#include "effect/simd/processor.h"
#include "framework/base/denormals.h"

using kelvane::FrameKernels;
using kelvane::kKernelChunk;

namespace {

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

float fromBits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Arrays compared bit for bit, with the first difference named. A NaN may
// differ in sign and payload (NEON makes every NaN the default one); the
// frame loop only ever asks whether a value is NaN, and outputs none.
void expectSameBits(const float* a, const float* b, int32_t count, const char* what) {
  for (int32_t n = 0; n < count; ++n) {
    if (std::isnan(a[n]) && std::isnan(b[n])) continue;
    ASSERT_EQ(bits(a[n]), bits(b[n])) << what << " at frame " << n << " of " << count << ": " << a[n] << " vs " << b[n];
  }
}

// Mostly ordinary values in [-scale, scale], and now and then one that tells
// implementations apart.
class Material {
 public:
  explicit Material(unsigned seed) : rng_(seed) {}
  float next(float scale = 1.0f) {
    if (std::uniform_int_distribution<int>(0, 9)(rng_) != 0) {
      return std::uniform_real_distribution<float>(-scale, scale)(rng_);
    }
    static const float kSpecial[] = {
        std::numeric_limits<float>::quiet_NaN(),
        fromBits(0xffc00001u),  // a negative NaN with a payload
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        0.0f,
        -0.0f,
        std::numeric_limits<float>::denorm_min(),
        -3e-39f,  // subnormal
        1e-39f,
        std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(),
        0.9f,
        std::nextafter(0.9f, 1.0f),
        -0.9f,
        1e-20f,
        -std::nextafter(1e-20f, 0.0f),
        1e-30f,
        5e37f,
    };
    return kSpecial[std::uniform_int_distribution<std::size_t>(0, std::size(kSpecial) - 1)(rng_)];
  }
  std::vector<float> many(std::size_t n, float scale = 1.0f) {
    std::vector<float> v(n);
    for (float& x : v) x = next(scale);
    return v;
  }
  int32_t integer(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

 private:
  std::mt19937 rng_;
};

class KernelEquivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    wide_ = kelvane::neonFrameKernels();
    if (wide_ == nullptr) GTEST_SKIP() << "this processor runs the baseline set only";
  }
  const FrameKernels& base() const { return kelvane::baselineFrameKernels(); }
  const FrameKernels& wide() const { return *wide_; }

  mpc::ScopedFlushDenormals flush_;  // as every block runs
  const FrameKernels* wide_ = nullptr;
};

TEST(KernelChoice, TheWideSetOnlyForBlocksThatFlushSubnormals) {
  EXPECT_EQ(&kelvane::frameKernelsFor(false), &kelvane::baselineFrameKernels());
  const FrameKernels* wide = kelvane::neonFrameKernels();
  EXPECT_EQ(&kelvane::frameKernelsFor(true), wide != nullptr ? wide : &kelvane::baselineFrameKernels());
#if defined(__arm__)
  {
    mpc::ScopedFlushDenormals flush;
    EXPECT_TRUE(kelvane::flushingToZero());
  }
  EXPECT_FALSE(kelvane::flushingToZero());
#endif
}

TEST_F(KernelEquivalence, InputChecksAndHistory) {
  Material m(1);
  for (int32_t count = 0; count <= kKernelChunk; ++count) {
    const std::vector<float> inL = m.many(count, 2.0f), inR = m.many(count, 2.0f);
    for (const float limit : {std::numeric_limits<float>::max() / 4.0f, 0.5f}) {
      float history[2][kKernelChunk];
      uint32_t finite[2][kKernelChunk];
      base().history.inputFrames(inL.data(), inR.data(), limit, count, history[0], finite[0]);
      wide().history.inputFrames(inL.data(), inR.data(), limit, count, history[1], finite[1]);
      expectSameBits(history[0], history[1], count, "history");
      EXPECT_EQ(std::memcmp(finite[0], finite[1], sizeof(uint32_t) * count), 0);
    }
  }
}

TEST_F(KernelEquivalence, LoopHeadsAcrossTheSeam) {
  Material m(2);
  const std::vector<float> loop = m.many(14000, 2.0f);
  const int32_t end = 12300, start = 4000, seamStart = end - 2048;
  for (const int32_t from : {5000, seamStart - 70, seamStart - 3, seamStart, seamStart + 1, end - 64}) {
    for (int32_t count = 1; count <= kKernelChunk && from + count <= end; ++count) {
      const std::vector<float> env = m.many(count);
      float out[2][kKernelChunk];
      base().loop.head(loop.data(), from, seamStart, end - start, env.data(), count, out[0]);
      wide().loop.head(loop.data(), from, seamStart, end - start, env.data(), count, out[1]);
      expectSameBits(out[0], out[1], count, "head");
    }
  }
}

TEST_F(KernelEquivalence, HeadsMixedIntoMidSideAndEnvelope) {
  Material m(3);
  for (int32_t count = 1; count <= kKernelChunk; ++count) {
    const std::vector<float> a0 = m.many(count), b0 = m.many(count), a1 = m.many(count), b1 = m.many(count);
    std::vector<float> e0 = m.many(count, 1.5f), e1 = m.many(count, 1.5f);
    // Both gains hold one value from some frame on, or not within the chunk.
    const int32_t steadyFrom = m.integer(0, count);
    for (int32_t n = steadyFrom; n < count; ++n) {
      e0[n] = e0[steadyFrom];
      e1[n] = e1[steadyFrom];
    }
    float mid[2][kKernelChunk], side[2][kKernelChunk], env[2][kKernelChunk];
    base().loop.mixHeads(a0.data(), b0.data(), a1.data(), b1.data(), e0.data(), e1.data(), count, steadyFrom, mid[0],
                         side[0], env[0]);
    wide().loop.mixHeads(a0.data(), b0.data(), a1.data(), b1.data(), e0.data(), e1.data(), count, steadyFrom, mid[1],
                         side[1], env[1]);
    expectSameBits(mid[0], mid[1], count, "mid");
    expectSameBits(side[0], side[1], count, "side");
    expectSameBits(env[0], env[1], count, "envelope");
  }
}

TEST_F(KernelEquivalence, FixedPointReadPositions) {
  Material m(4);
  const uint32_t perFrame[] = {131072u, 32768u, 65536u, 0u, 12345u};
  for (const uint32_t step : perFrame) {
    for (int32_t count = 1; count <= kKernelChunk; ++count) {
      const uint32_t first =
          static_cast<uint32_t>(m.integer(0, 16000)) << 16 | static_cast<uint32_t>(m.integer(0, 65535));
      int32_t index[2][kKernelChunk];
      float fraction[2][kKernelChunk];
      base().pitch.fixedPositions(first, step, count, index[0], fraction[0]);
      wide().pitch.fixedPositions(first, step, count, index[1], fraction[1]);
      EXPECT_EQ(std::memcmp(index[0], index[1], sizeof(int32_t) * count), 0);
      expectSameBits(fraction[0], fraction[1], count, "fraction");
    }
  }
}

TEST_F(KernelEquivalence, CubicReadsAndCrossFades) {
  Material m(5);
  const std::vector<float> line = m.many(8192);
  struct Layout {
    int32_t first;
    int32_t step;  // 2 reads two samples apart (the octave-up voice), 0 scattered
  };
  // Near the ends the reads wrap around the line.
  const Layout layouts[] = {{100, 2}, {8185, 2}, {0, 2}, {3000, 0}, {8190, 1}, {1, 1}};
  for (const Layout& layout : layouts) {
    for (int32_t count = 1; count <= kKernelChunk; ++count) {
      std::vector<int32_t> outIndex(count), inIndex(count);
      std::vector<float> outFraction(count), inFraction(count), phase(count);
      std::vector<uint32_t> fading(count);
      for (int32_t n = 0; n < count; ++n) {
        outIndex[n] = layout.step != 0 ? layout.first + layout.step * n : m.integer(-20000, 20000);
        inIndex[n] = m.integer(0, 16383);
        outFraction[n] = layout.step == 2 ? 0.0f : m.uniform(0.0f, 1.0f);
        inFraction[n] = m.uniform(0.0f, 1.0f);
        phase[n] = m.uniform(0.0f, 1.0f);
        fading[n] = m.integer(0, 2) == 0 ? ~0u : 0u;
      }
      for (const bool twoApart : {false, true}) {  // a hint only: the same values either way
        const kelvane::PitchReadFrames frames{outIndex.data(), outFraction.data(), inIndex.data(),
                                              inFraction.data(), phase.data(),     fading.data(),
                                              count,             twoApart};
        float out[2][kKernelChunk];
        base().pitch.reads(line.data(), frames, out[0]);
        wide().pitch.reads(line.data(), frames, out[1]);
        expectSameBits(out[0], out[1], count, "read");
      }
    }
  }
}

TEST_F(KernelEquivalence, WetPathFilterAndDuck) {
  Material m(6);
  for (int32_t count = 1; count <= kKernelChunk; ++count) {
    const std::vector<float> mid = m.many(count), side = m.many(count), shim = m.many(count), sub = m.many(count);
    const std::vector<float> dryL = m.many(count), dryR = m.many(count);
    // The envelope holds one value from some frame on, as the frame loop says.
    std::vector<float> env = m.many(count);
    const int32_t steadyFrom = m.integer(0, count - 1);
    for (int32_t n = steadyFrom; n < count; ++n) env[n] = env[steadyFrom];
    const kelvane::MixGains gains{1.5f, 1.0f, 0.6f, 0.45f, 1.5f, 1.2f, -0.6f, 0.0015f};
    kelvane::ToneFilter filter[2];
    filter[0] = {0.02f, 0.04f, 0.02f, -1.6f, 0.68f, {m.next(), m.next()}, {m.next(), m.next()}};
    filter[1] = filter[0];
    std::vector<uint32_t> finite(count);
    for (uint32_t& f : finite) f = m.integer(0, 5) == 0 ? 0u : ~0u;
    float duck[2] = {m.uniform(0.3f, 1.0f), 0.0f};
    duck[1] = duck[0];
    for (const int outputs : {3, 2}) {  // both, the right only
      float outL[2][kKernelChunk] = {}, outR[2][kKernelChunk] = {};
      kelvane::ToneFilter state[2] = {filter[0], filter[1]};
      float gain[2] = {duck[0], duck[1]};
      bool clipped[2];
      for (int k = 0; k < 2; ++k) {
        const kelvane::WetFrames frames{mid.data(),
                                        side.data(),
                                        shim.data(),
                                        sub.data(),
                                        env.data(),
                                        steadyFrom,
                                        dryL.data(),
                                        dryR.data(),
                                        finite.data(),
                                        (outputs & 1) != 0 ? outL[k] : nullptr,
                                        (outputs & 2) != 0 ? outR[k] : nullptr,
                                        count};
        clipped[k] = (k == 0 ? base() : wide()).chain.wetPath(frames, gains, state[k], gain[k]);
      }
      expectSameBits(outL[0], outL[1], count, "left");
      expectSameBits(outR[0], outR[1], count, "right");
      EXPECT_EQ(clipped[0], clipped[1]);
      expectSameBits(state[0].z1, state[1].z1, 2, "filter state 1");
      expectSameBits(state[0].z2, state[1].z2, 2, "filter state 2");
      EXPECT_EQ(bits(gain[0]), bits(gain[1]));
    }
  }
}

TEST_F(KernelEquivalence, Fill) {
  for (int32_t count = 0; count <= kKernelChunk; ++count) {
    float out[2][kKernelChunk];
    base().loop.fill(out[0], -0.0f, count);
    wide().loop.fill(out[1], -0.0f, count);
    expectSameBits(out[0], out[1], count, "fill");
  }
}

TEST_F(KernelEquivalence, IdleChunkFromInputsToOutputs) {
  Material m(7);
  // The second set passes the inputs to the output stage unscaled once the
  // duck gain stands, so that the material's values at the knee reach the pass.
  const kelvane::MixGains kGains[] = {{1.5f, 1.0f, 0.6f, 0.45f, 1.5f, 0.9f, -0.6f, 0.3f},
                                      {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.3f}};
  for (int32_t count = 1; count <= kKernelChunk; ++count) {
    const std::vector<float> inL = m.many(count, 1.2f), inR = m.many(count, 1.2f);
    for (const kelvane::MixGains& gains : kGains) {
      // A duck gain still moving, and one that stands at its target.
      for (const float duckStart : {m.uniform(0.3f, 1.0f), 1.0f + gains.duckDepth}) {
        for (const int outputs : {3, 1, 0}) {  // both, the left only, none
          float history[2][kKernelChunk], outL[2][kKernelChunk], outR[2][kKernelChunk];
          float duck[2] = {duckStart, duckStart};
          bool clipped[2];
          for (int k = 0; k < 2; ++k) {
            std::memset(outL[k], 0, sizeof outL[k]);
            std::memset(outR[k], 0, sizeof outR[k]);
            const kelvane::IdleFrames frames{inL.data(),
                                             inR.data(),
                                             std::numeric_limits<float>::max() / 4.0f,
                                             history[k],
                                             (outputs & 1) != 0 ? outL[k] : nullptr,
                                             (outputs & 2) != 0 ? outR[k] : nullptr,
                                             count};
            clipped[k] = (k == 0 ? base() : wide()).chain.idleFrames(frames, gains, 1.0f, duck[k]);
          }
          expectSameBits(history[0], history[1], count, "history");
          expectSameBits(outL[0], outL[1], count, "left");
          expectSameBits(outR[0], outR[1], count, "right");
          EXPECT_EQ(clipped[0], clipped[1]);
          EXPECT_EQ(bits(duck[0]), bits(duck[1]));
        }
      }
    }
  }
}

}  // namespace

// Both clippers over every float magnitude from the knee to past tanh's
// saturation (every fifth one negative), then the material's special values
// at every chunk length: its lanes compute tanh's paths side by side.
TEST_F(KernelEquivalence, ClipperOnEveryMagnitudeBeyondTheKnee) {
  const uint32_t first = bits(0.9f), last = bits(3.2f);
  float in[kKernelChunk], out[kKernelChunk];
  int32_t filled = 0;
  auto check = [&](int32_t count) {
    for (const FrameKernels* set : {&base(), &wide()}) {
      std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(count));
      set->chain.clip(out, count);
      for (int32_t n = 0; n < count; ++n) {
        ASSERT_EQ(bits(out[n]), bits(kelvane::softClip(in[n]))) << set->name << " " << in[n];
      }
    }
  };
  for (uint32_t b = first; b <= last; ++b) {
    in[filled++] = fromBits(b % 5 == 0 ? b | 0x80000000u : b);
    if (filled == kKernelChunk) {
      check(filled);
      filled = 0;
    }
  }
  check(filled);
  Material m(11);
  for (int32_t count = 0; count <= kKernelChunk; ++count) {
    const std::vector<float> v = m.many(static_cast<std::size_t>(count), 2.0f);
    std::memcpy(in, v.data(), sizeof(float) * static_cast<std::size_t>(count));
    check(count);
  }
}
