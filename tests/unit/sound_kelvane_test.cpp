// Kelvane's signal flow where a host cannot look: the tone filter and its
// update rule, reset, channel handling and the history it feeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/frame_kernels.h"
#include "effect/kelvane.h"
#include "framework/base/denormals.h"
#include "framework/math/float_math.h"

using kelvane::Kelvane;
using kelvane::ToneFilter;

namespace {

std::unique_ptr<Kelvane> preparedKelvane(double rate = 44100.0) {
  auto fx = std::make_unique<Kelvane>();
  fx->prepare(rate, 128);
  return fx;
}

// Calls process directly (no block driver, so no trim).
void run(Kelvane& fx, float** inputs, int32_t numInputs, float** outputs, int32_t numOutputs, int32_t frames) {
  mpc::BlockContext context{inputs, outputs, numInputs, numOutputs, frames, nullptr, 0, 44100.0, mpc::Transport{}};
  fx.process(context);
}

void runStereo(Kelvane& fx, std::vector<float>& left, std::vector<float>& right) {
  std::vector<float> outL(left.size()), outR(right.size());
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outL.data(), outR.data()};
  run(fx, in, 2, out, 2, static_cast<int32_t>(left.size()));
}

void silentBlocks(Kelvane& fx, int blocks) {
  std::vector<float> l(128, 0.0f), r(128, 0.0f);
  for (int b = 0; b < blocks; ++b) runStereo(fx, l, r);
}

double magnitude(const ToneFilter& c, double hz, double rate) {
  const std::complex<double> z = std::polar(1.0, -6.283185307179586 * hz / rate);
  const std::complex<double> num = double(c.b0) + double(c.b1) * z + double(c.b2) * z * z;
  const std::complex<double> den = 1.0 + double(c.a1) * z + double(c.a2) * z * z;
  return std::abs(num / den);
}

bool sameCoefficients(const ToneFilter& a, const ToneFilter& b) {
  return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

}  // namespace

TEST(SoundKelvane, ToneFilterIsALowPassWithMinus3dBAtTheCutoff) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (float cutoff : {150.0f, 1000.0f, 5200.0f, 12000.0f}) {
      SCOPED_TRACE(cutoff);
      ToneFilter c;
      c.setLowPass(cutoff, static_cast<float>(rate));
      // Float32 coefficients of a low cutoff are off by about 0.1 % at DC.
      EXPECT_NEAR(magnitude(c, 0.0, rate), 1.0, 5e-3);
      EXPECT_NEAR(magnitude(c, cutoff, rate), std::sqrt(0.5), 5e-3);
      EXPECT_LT(magnitude(c, rate / 2, rate), 1e-3);
      EXPECT_EQ(c.b2, c.b0);
    }
  }
}

TEST(SoundKelvane, WetPathFilterPassesDcAndHalvesThePowerAtTheCutoff) {
  // The tone filter as the frame loop runs it, in the wet path of every kernel
  // set this processor has: a sine at the cutoff in the left channel, DC in
  // the right (mid and side give them with the width at 1, no dry, unit
  // gains), measured once the start has died away.
  struct Case {
    double rate;
    float cutoff;
  };
  const Case cases[] = {{44100.0, 150.0f}, {44100.0, 1000.0f}, {48000.0, 5200.0f}, {96000.0, 12000.0f}};
  const kelvane::MixGains gains{1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  std::vector<const kelvane::FrameKernels*> sets{&kelvane::baselineFrameKernels()};
  if (kelvane::neonFrameKernels() != nullptr) sets.push_back(kelvane::neonFrameKernels());
  mpc::ScopedFlushDenormals flush;  // as every block runs
  for (const kelvane::FrameKernels* kernels : sets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kernels->name) + " " + std::to_string(c.cutoff));
      ToneFilter filter;
      filter.setLowPass(c.cutoff, static_cast<float>(c.rate));
      const int period = static_cast<int>(c.rate / c.cutoff);
      const int settle = period * 40;
      float peak = 0.0f, dc = 0.0f, duck = 1.0f;
      const std::vector<float> zeros(kelvane::kKernelChunk, 0.0f);
      const std::vector<uint32_t> finite(kelvane::kKernelChunk, ~0u);
      for (int at = 0; at < settle + 4 * period; at += kelvane::kKernelChunk) {
        float mid[kelvane::kKernelChunk], side[kelvane::kKernelChunk];
        float left[kelvane::kKernelChunk], right[kelvane::kKernelChunk];
        for (int n = 0; n < kelvane::kKernelChunk; ++n) {
          const float sine = static_cast<float>(std::sin(6.283185307179586 * c.cutoff * (at + n) / c.rate));
          mid[n] = (sine + 1.0f) * 0.5f;
          side[n] = (sine - 1.0f) * 0.5f;
        }
        const float* silence = zeros.data();
        const kelvane::WetFrames frames{mid,     side,    silence,       silence, silence, 0,
                                        silence, silence, finite.data(), left,    right,   kelvane::kKernelChunk};
        kernels->chain.wetPath(frames, gains, filter, duck);  // DC near 1 is beyond the clipper's knee
        for (int n = 0; n < kelvane::kKernelChunk; ++n) {
          if (at + n >= settle) peak = std::max(peak, std::fabs(left[n]));
        }
        dc = right[kelvane::kKernelChunk - 1];
      }
      EXPECT_NEAR(peak, std::sqrt(0.5), 1e-2);
      EXPECT_NEAR(dc, 1.0, 5e-3);
    }
  }
}

TEST(SoundKelvane, CutoffIsLimitedToJustBelowNyquist) {
  struct Case {
    double rate;
    bool limited;  // to 0.45 x the rate
  };
  const Case cases[] = {{22050.0, true}, {44100.0, false}, {48000.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    auto fx = preparedKelvane(c.rate);
    fx->setParameterPlain(kelvane::kFilter, 12000.0f);
    silentBlocks(*fx, 1);
    const float hz = c.limited ? 9922.5f : fx->plainValue(kelvane::kFilter);
    ToneFilter expected;
    expected.setLowPass(hz, static_cast<float>(c.rate));
    EXPECT_TRUE(sameCoefficients(fx->toneFilter, expected));
    EXPECT_NEAR(magnitude(fx->toneFilter, hz, c.rate), std::sqrt(0.5), 2e-3);
    EXPECT_EQ(fx->lastCutoff, fx->plainValue(kelvane::kFilter));  // as read, not limited
  }
}

TEST(SoundKelvane, CoefficientsFollowCutoffMovesOfHalfAHertzOrMore) {
  auto fx = preparedKelvane();
  fx->setParameterPlain(kelvane::kFilter, 1000.0f);
  silentBlocks(*fx, 1);
  const float first = fx->plainValue(kelvane::kFilter);
  const ToneFilter before = fx->toneFilter;
  EXPECT_EQ(fx->lastCutoff, first);

  fx->setParameterPlain(kelvane::kFilter, first + 0.4f);
  const float small = fx->plainValue(kelvane::kFilter);
  ASSERT_LT(std::fabs(small - first), 0.5f);
  ASSERT_NE(small, first);
  silentBlocks(*fx, 1);
  EXPECT_TRUE(sameCoefficients(fx->toneFilter, before));
  EXPECT_EQ(fx->lastCutoff, first);

  fx->setParameterPlain(kelvane::kFilter, first + 0.55f);
  const float moved = fx->plainValue(kelvane::kFilter);
  ASSERT_GE(std::fabs(moved - first), 0.5f);
  silentBlocks(*fx, 1);
  EXPECT_FALSE(sameCoefficients(fx->toneFilter, before));
  EXPECT_EQ(fx->lastCutoff, moved);

  // Whatever the cutoff, the first block after a reset computes them.
  fx->toneFilter = ToneFilter{};
  fx->reset();
  silentBlocks(*fx, 1);
  ToneFilter expected;
  expected.setLowPass(moved, 44100.0f);
  EXPECT_TRUE(sameCoefficients(fx->toneFilter, expected));
}

TEST(SoundKelvane, ConstructionAndPrepare) {
  auto fx = std::make_unique<Kelvane>();
  EXPECT_EQ(fx->sampleRate, 44100.0f);
  EXPECT_EQ(fx->lastCutoff, -1.0f);
  EXPECT_EQ(fx->duckGain, 1.0f);
  EXPECT_EQ(fx->toneFilter.b0, 1.0f);
  EXPECT_EQ(fx->shimmerVoice.readDelay, 700.0);
  EXPECT_EQ(fx->shimmerVoice.pitchRatio, 0.5f);
  EXPECT_EQ(fx->subVoice.xfadeStep, 0.01f);
  fx->shimmerVoice.readDelay = 5.0;
  fx->prepare(48000.0, 64);
  EXPECT_EQ(fx->sampleRate, 48000.0f);
  EXPECT_EQ(fx->shimmerVoice.pitchRatio, 2.0f);
  EXPECT_EQ(fx->subVoice.pitchRatio, 0.5f);
  EXPECT_EQ(fx->shimmerVoice.readDelay, 1002.0);  // prepare ends with reset
  EXPECT_EQ(fx->subVoice.readDelay, 1002.0);
}

TEST(SoundKelvane, AfterResetItSoundsLikeAFreshInstance) {
  // An instance played into some state, then reset, against a fresh one with
  // the same parameter values: from then on both must give the same samples,
  // bit for bit, through a freeze, its release and a second freeze.
  struct Case {
    const char* name;
    int blocksBefore;  // played before the reset
    int pressAt;       // freeze pressed at this block, or -1
    int releaseAt;     // and released at this one, or -1
  };
  const Case cases[] = {
      {"reset while frozen: the next block captures a silent history", 150, 130, -1},
      {"reset while a released loop still sounds", 200, 100, 190},
      {"reset in the middle of the pitch voices' splices", 37, -1, -1},
      {"reset before anything was played", 0, -1, -1},
  };
  constexpr int32_t kBlock = 128;
  auto input = [](int64_t frame) {
    return 0.4f * std::sin(0.05f * static_cast<float>(frame % 100000)) +
           0.1f * std::sin(0.0131f * static_cast<float>(frame % 100000));
  };
  auto play = [&](Kelvane& fx, int64_t firstFrame, std::vector<float>& outL, std::vector<float>& outR) {
    std::vector<float> l(kBlock), r(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) {
      l[i] = input(firstFrame + i);
      r[i] = 0.7f * input(firstFrame + i + 17);
    }
    outL.assign(kBlock, 0.0f);
    outR.assign(kBlock, 0.0f);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    run(fx, in, 2, out, 2, kBlock);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto used = preparedKelvane(48000.0);
    used->setParameterPlain(kelvane::kShimmer, 50.0f);
    used->setParameterPlain(kelvane::kSub, 35.0f);
    used->setParameterPlain(kelvane::kDuck, 80.0f);
    used->setParameterPlain(kelvane::kFilter, 3000.0f);
    std::vector<float> outL, outR, freshL, freshR;
    for (int b = 0; b < c.blocksBefore; ++b) {
      if (b == c.pressAt) used->setParameterPlain(kelvane::kFreeze, 1.0f);
      if (b == c.releaseAt) used->setParameterPlain(kelvane::kFreeze, 0.0f);
      play(*used, int64_t{b} * kBlock, outL, outR);
    }
    used->reset();
    auto fresh = preparedKelvane(48000.0);
    for (int32_t i = 0; i < kelvane::kNumParams; ++i) fresh->setParameterNormalized(i, used->normalizedValue(i));

    const bool frozen = used->plainValue(kelvane::kFreeze) > 0.5f;
    for (int b = 0; b < 400; ++b) {
      // Released, then pressed again, at the same blocks for both.
      if (b == 60 || b == 250) {
        const float freeze = (b == 60) == frozen ? 0.0f : 1.0f;
        used->setParameterPlain(kelvane::kFreeze, freeze);
        fresh->setParameterPlain(kelvane::kFreeze, freeze);
      }
      const int64_t at = int64_t{1000 + b} * kBlock;
      play(*used, at, outL, outR);
      play(*fresh, at, freshL, freshR);
      ASSERT_EQ(std::memcmp(outL.data(), freshL.data(), kBlock * sizeof(float)), 0) << "left, block " << b;
      ASSERT_EQ(std::memcmp(outR.data(), freshR.data(), kBlock * sizeof(float)), 0) << "right, block " << b;
    }
  }
}

TEST(SoundKelvane, OneInputAndOneOutputChannel) {
  auto fx = preparedKelvane();
  std::vector<float> in(256), out(256, -7.0f), spare(256, -7.0f);
  for (int i = 0; i < 256; ++i) in[i] = 0.001f * static_cast<float>(i) - 0.1f;
  float* inputs[1] = {in.data()};
  float* outputs[2] = {out.data(), spare.data()};
  run(*fx, inputs, 1, outputs, 1, 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(fx->freezeEngine.history[i], in[i]);  // (x + x) * 0.5
    ASSERT_EQ(out[i], in[i] * 1.5f);
    ASSERT_EQ(spare[i], -7.0f);
  }
}

TEST(SoundKelvane, NonFiniteInputReachesTheHistoryAsZero) {
  auto fx = preparedKelvane();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> l(8, 0.2f), r(8, 0.4f);
  l[1] = nan;
  r[3] = inf;
  l[5] = -inf;
  l[6] = 3e38f;  // finite, but their sum overflows
  r[6] = 3e38f;
  runStereo(*fx, l, r);
  const float m = (0.2f + 0.4f) * 0.5f;
  const float expected[8] = {m, 0.0f, m, 0.0f, m, 0.0f, 0.0f, m};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fx->freezeEngine.history[i], expected[i]) << i;
}

TEST(SoundKelvane, IdleVoicesAreNotRead) {
  auto fx = preparedKelvane();
  fx->setParameterPlain(kelvane::kRelease, 50.0f);
  fx->setParameterPlain(kelvane::kFreeze, 1.0f);
  silentBlocks(*fx, 20);
  const kelvane::LoopVoice& voice = fx->freezeEngine.loopVoices[1];
  EXPECT_GT(voice.envGain, 0.9f);
  fx->setParameterPlain(kelvane::kFreeze, 0.0f);
  int blocks = 0;
  while (voice.envGain > 0.0001f && blocks < 1000) {
    silentBlocks(*fx, 1);
    ++blocks;
  }
  // Between 1e-6 and 1e-4 with both targets 0: nobody reads the voice any
  // more, so its gain and heads stand still.
  const float gain = voice.envGain;
  const int32_t posA = voice.posA;
  ASSERT_GT(gain, 0.000001f);
  silentBlocks(*fx, 50);
  EXPECT_EQ(voice.envGain, gain);
  EXPECT_EQ(voice.posA, posA);
}

TEST(SoundKelvane, SoftClipper) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    float out;
    float tolerance;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},
      {0.5f, 0.5f, 0.0f},
      {0.9f, 0.9f, 0.0f},
      {-0.9f, -0.9f, 0.0f},
      {1.0f, 0.976159f, 1e-6f},
      {-1.0f, -0.976159f, 1e-6f},
      {1.2f, 0.9f + 0.1f * std::tanh(3.0f), 1e-6f},
      {50.0f, 1.0f, 0.0f},
      {3e38f, 1.0f, 0.0f},
      {inf, 1.0f, 0.0f},
      {-inf, -1.0f, 0.0f},
      {std::nanf(""), 0.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(kelvane::softClip(c.in), c.out, c.tolerance) << c.in;
  // Never above 1, and monotonic through the knee.
  float previous = 0.0f;
  for (float v = 0.0f; v < 3.0f; v += 0.001f) {
    const float y = kelvane::softClip(v);
    ASSERT_LE(y, 1.0f);
    ASSERT_GE(y, previous);
    previous = y;
  }
}

// Loud material reaches the knee: every magnitude from there to 2 (where the
// output has long rounded to 1) gives the bits it gives on x86_64, a digest
// of them stored from there, on every target; the negative half mirrors it.
TEST(SoundKelvane, SoftClipperGivesTheX86BitsOnEveryTarget) {
  uint32_t first, last;
  const float knee = 0.9f, end = 2.0f;
  std::memcpy(&first, &knee, sizeof first);
  std::memcpy(&last, &end, sizeof last);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the output bits
  for (uint32_t bits = first + 1; bits <= last; ++bits) {
    float in, out;
    std::memcpy(&in, &bits, sizeof in);
    out = kelvane::softClip(in);
    ASSERT_EQ(kelvane::softClip(-in), -out) << in;
    uint32_t outBits;
    std::memcpy(&outBits, &out, sizeof outBits);
    hash = (hash ^ outBits) * 1099511628211ull;
  }
  EXPECT_EQ(hash, 0x568ac775dcf3ac38ull);
}

// The clipper gives the ceiling from kClipSaturation on without tanh: the
// knee's formula rounds to it there, up to where tanh itself gives 1, and
// not one float below.
TEST(SoundKelvane, SoftClipperSaturatesWhereItsFormulaRoundsToTheCeiling) {
  using kelvane::kClipKnee;
  auto formula = [](float magnitude) {
    return kClipKnee + kelvane::kClipHeadroom * mpc::math::tanh((magnitude - kClipKnee) * kelvane::kClipDrive);
  };
  const float below = std::nextafter(kelvane::kClipSaturation, 0.0f);
  EXPECT_LT(formula(below), kelvane::kClipCeiling);
  EXPECT_EQ(kelvane::softClip(below), formula(below));
  EXPECT_EQ(kelvane::kClipCeiling, 1.0f);
  const float tanhSaturates = kClipKnee + 22.0f / kelvane::kClipDrive;
  for (float m = kelvane::kClipSaturation; m <= tanhSaturates; m = std::nextafter(m, 4.0f)) {
    ASSERT_EQ(formula(m), kelvane::kClipCeiling) << m;
  }
}
