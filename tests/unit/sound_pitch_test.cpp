// The shimmer and sub pitch voices: splice timing, cross-fades, correlation
// targets, pitch and the limits of the read distance.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effect/frame_kernels.h"
#include "effect/voices/pitch_voice.h"

using kelvane::PitchVoice;

namespace {

struct Voice {
  float ratio;
  const char* name;
};
// The read distance changes by 1 - ratio samples a frame: at 2 it shrinks by 1, at 0.5 it grows by
// a half. Every expected count and distance below follows from this.
const Voice kVoices[] = {{2.0f, "shimmer"}, {0.5f, "sub"}};

std::unique_ptr<PitchVoice> makeVoice(float ratio) {
  auto v = std::make_unique<PitchVoice>();
  // The reset puts the read distance at 1002, the start that the sample counts in these tests rely
  // on. It leaves pitchRatio alone, so the ratio may be set after it.
  v->reset();
  v->pitchRatio = ratio;
  return v;
}

// One frame through the voice's block processing.
float processFrame(PitchVoice& v, float x) {
  float out;
  // Blocks of a single frame let a test look at the voice's fields between any two samples.
  v.processBlock(&x, &out, 1, false, kelvane::baselineFrameKernels().pitch);
  return out;
}

// Exactly periodic input.
float periodicSample(long i, int period) {
  // Taking the remainder before the division makes samples a whole number of periods apart equal
  // bit for bit, however large i gets.
  return 0.5f * static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(i % period) / period));
}

}  // namespace

TEST(SoundPitch, FirstSpliceOnSilenceIsTheNominalJump) {
  struct Case {
    float ratio;
    int samples;  // until the first splice
    double readDelay;
    double target;
  };
  // From 1002, the shimmer reaches 1002 - 642 = 360 and aims 1024 further back, at 1384. The sub
  // reaches 1002 + 1284 / 2 = 1644 and aims 1024 nearer, at 620.
  const Case cases[] = {{2.0f, 642, 360.0, 1384.0}, {0.5f, 1284, 1644.0, 620.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    auto v = makeVoice(c.ratio);
    for (int i = 1; i < c.samples; ++i) {
      ASSERT_EQ(processFrame(*v, 0.0f), 0.0f);
      ASSERT_FALSE(v->crossfading) << i;
    }
    EXPECT_EQ(processFrame(*v, 0.0f), 0.0f);
    ASSERT_TRUE(v->crossfading);
    EXPECT_EQ(v->readDelay, c.readDelay);
    EXPECT_EQ(v->xfadeDelay, c.target);
    EXPECT_EQ(v->xfadePhase, 0.0f);
  }
}

TEST(SoundPitch, CrossFadeLengthAndTheDoubleStepAtItsEnd) {
  struct Case {
    float ratio;
    int fadeSamples;
    double finalXfadeDelay;
    double readDelayAfter;
  };
  // The incoming position moves during the fade: 289 steps of -1 from 1384, or 401 steps of +0.5
  // from 620. In the last frame readDelay takes over that position and then steps once more
  // itself, so it ends one step beyond xfadeDelay.
  const Case cases[] = {{2.0f, 289, 1384.0 - 289, 1384.0 - 290}, {0.5f, 401, 620.0 + 200.5, 620.0 + 201.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    auto v = makeVoice(c.ratio);
    while (!v->crossfading) processFrame(*v, 0.0f);
    int samples = 0;
    while (v->crossfading) {
      processFrame(*v, 0.0f);
      ++samples;
    }
    EXPECT_EQ(samples, c.fadeSamples);
    EXPECT_EQ(v->xfadeDelay, c.finalXfadeDelay);
    EXPECT_EQ(v->readDelay, c.readDelayAfter);
  }
}

TEST(SoundPitch, IncomingWeightIsTheSmoothstepOfThePhaseBeforeItsStep) {
  // Ones where the splice target reads, zeros where the old position reads.
  auto v = makeVoice(2.0f);
  for (int i = 0; i < kelvane::kDelayLineLength; ++i) v->delayLine[i] = 0.0f;
  v->writeIndex = 4000;
  for (int i = 2000; i <= 3600; ++i) v->delayLine[i] = 1.0f;
  // The old position starts at 4000 - 300 = 3700, above the ones, and moves up 2 a frame. The
  // incoming one goes from 2500 to about 3078, inside the ones throughout, so the output is the
  // incoming weight itself.
  v->readDelay = 300.0;
  v->crossfading = true;
  v->xfadeDelay = 1500.0;
  v->xfadePhase = 0.0f;
  v->xfadeStep = 1.0f / 288.0f;
  float phase = 0.0f;
  for (int i = 0; i < 289; ++i) {
    const float expected = phase * phase * (3.0f - 2.0f * phase);
    ASSERT_EQ(processFrame(*v, 0.0f), expected) << i;
    phase += 1.0f / 288.0f;
  }
  EXPECT_FALSE(v->crossfading);
}

TEST(SoundPitch, LongConstantInputPassesUnchanged) {
  for (const Voice& voice : kVoices) {
    SCOPED_TRACE(voice.name);
    auto v = makeVoice(voice.ratio);
    int splices = 0;
    for (int i = 0; i < 40000; ++i) {
      const bool wasFading = v->crossfading;
      const float out = processFrame(*v, 0.37f);
      if (v->crossfading && !wasFading) ++splices;
      // Until the line has been filled once, a read can still meet the zeros from the reset. After
      // that both sides of a fade read 0.37, and only the rounding of the weights is left.
      if (i >= kelvane::kDelayLineLength) {
        ASSERT_NEAR(out, 0.37f, 2e-7f) << i;
      }
    }
    EXPECT_GT(splices, 10);
  }
}

TEST(SoundPitch, SineComesOutAnOctaveUpOrDown) {
  constexpr int kPeriod = 64;
  struct Case {
    float ratio;
    int outPeriod;
  };
  const Case cases[] = {{2.0f, kPeriod / 2}, {0.5f, kPeriod * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    auto v = makeVoice(c.ratio);
    std::vector<float> out;
    std::vector<int> splice;  // index of the last splice up to each sample
    int last = 0;
    for (long i = 0; i < 60000; ++i) {
      const bool wasFading = v->crossfading;
      out.push_back(processFrame(*v, periodicSample(i, kPeriod)));
      // A frame counts as disturbed if a fade was running before or after it. The stored index is
      // the one after it, so a value above t below means that a fade touched the window starting
      // at t.
      if (wasFading || v->crossfading) last = static_cast<int>(i) + 1;
      splice.push_back(last);
    }
    int checked = 0;
    for (int t = 10000; t + c.outPeriod < static_cast<int>(out.size()); ++t) {
      // Only between splices, where one read position plays undisturbed.
      if (splice[t + c.outPeriod] > t) continue;
      ASSERT_NEAR(out[t + c.outPeriod], out[t], 1e-6f) << t;
      ASSERT_NEAR(out[t + c.outPeriod / 2], -out[t], 1e-6f) << t;
      ++checked;
    }
    EXPECT_GT(checked, 20000);
  }
}

TEST(SoundPitch, SpliceJumpsToTheInPhaseTargetNearestTheNominalJump) {
  // With a period of 60, the nominal 1024-sample jump is 4 samples out of
  // phase; 1020 is the nearest whole number of periods.
  constexpr int kPeriod = 60;
  for (const Voice& voice : kVoices) {
    SCOPED_TRACE(voice.name);
    auto v = makeVoice(voice.ratio);
    int splices = 0;
    for (long i = 0; i < 60000; ++i) {
      const bool wasFading = v->crossfading;
      processFrame(*v, periodicSample(i, kPeriod));
      // Splices before the line is full are left out, because the zeros still in it would take
      // part in the correlation.
      if (v->crossfading && !wasFading && i > kelvane::kDelayLineLength) {
        const double jump = voice.ratio >= 1.0f ? 1020.0 : -1020.0;
        ASSERT_EQ(v->xfadeDelay - v->readDelay, jump) << i;
        ++splices;
      }
    }
    EXPECT_GT(splices, 10);
  }
}

TEST(SoundPitch, ShimmerReadsWholeSamplesAndSubHalves) {
  for (const Voice& voice : kVoices) {
    SCOPED_TRACE(voice.name);
    auto v = makeVoice(voice.ratio);
    for (long i = 0; i < 30000; ++i) {
      // This sine repeats only every 333 / 7 samples, not a whole number, so no whole jump matches
      // it exactly. Fractions other than 0 and 0.5 would show a jump that is not whole.
      processFrame(*v, periodicSample(i * 7, 333));
      const double fraction = v->readDelay - std::floor(v->readDelay);
      if (voice.ratio >= 1.0f) {
        ASSERT_EQ(fraction, 0.0) << i;
      } else {
        ASSERT_TRUE(fraction == 0.0 || fraction == 0.5) << i;
      }
    }
  }
}

TEST(SoundPitch, ReadDelayStaysWithinTheLine) {
  struct Case {
    float ratio;
    double start;
    double expect;
  };
  // The limits are 4 and 8176, applied after the step: 4.5 steps to 3.5 and is raised to 4, while
  // 9000.5 is lowered to 8176.
  const Case cases[] = {{0.5f, 9000.0, 8176.0}, {2.0f, 4.5, 4.0}, {2.0f, -50.0, 4.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    auto v = makeVoice(c.ratio);
    v->readDelay = c.start;
    processFrame(*v, 0.0f);
    EXPECT_EQ(v->readDelay, c.expect);
    EXPECT_TRUE(v->crossfading);  // the splice check saw the value before the limit
  }
}

TEST(SoundPitch, ResetEmptiesTheLineAndKeepsTheFadeFields) {
  auto v = makeVoice(2.0f);
  // The first splice comes at sample 642 and its fade takes 289 more, so 700 samples stop in the
  // middle of the fade.
  for (long i = 0; i < 700; ++i) processFrame(*v, periodicSample(i, 50));
  ASSERT_TRUE(v->crossfading);
  const double xfadeDelay = v->xfadeDelay;
  const float phase = v->xfadePhase;
  const float step = v->xfadeStep;
  v->reset();
  EXPECT_FALSE(v->crossfading);
  EXPECT_EQ(v->writeIndex, 0);
  EXPECT_EQ(v->readDelay, 1002.0);
  // The leftover target and phase have no effect while crossfading is false, and a splice sets
  // both anew.
  EXPECT_EQ(v->xfadeDelay, xfadeDelay);
  EXPECT_EQ(v->xfadePhase, phase);
  EXPECT_EQ(v->xfadeStep, step);
  EXPECT_EQ(v->pitchRatio, 2.0f);
  for (float s : v->delayLine) ASSERT_EQ(s, 0.0f);
}
