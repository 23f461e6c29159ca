// The freeze engine and its loop voices: capture, levelling, peak limit,
// splice searches, envelopes and read heads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effect/voices/freeze_engine.h"
#include "tests/support/frame_reference.h"
#include "tests/support/loop_reads.h"

using kelvane::FreezeEngine;
using kelvane::kHistoryLength;
using kelvane::kLoopLength;
using kelvane::kSeamLength;
using kelvane::LoopVoice;

namespace {

constexpr float kRate = 44100.0f;
constexpr float kReleaseMs = 700.0f;
constexpr float kFadeInMs = 20.0f;

double coeffOf(double ms) { return 1.0 - std::exp(-1.0 / (kRate * ms * 0.001)); }

using loop_reads::readFrame;
using loop_reads::readFrames;

// The engine is large; keep it off the stack.
struct Engine {
  Engine() : e(std::make_unique<FreezeEngine>()) { e->reset(); }
  FreezeEngine& operator*() { return *e; }
  FreezeEngine* operator->() { return e.get(); }
  void feed(const std::vector<float>& x) {
    for (float v : x) frame_reference::writeHistory(*e, v);
  }
  void freeze(bool on, float fadeInMs = kFadeInMs, float releaseMs = kReleaseMs) {
    e->updateFreeze(on, kRate, releaseMs, fadeInMs);
  }
  void read(LoopVoice& voice, int n) { readFrames(voice, n); }
  std::unique_ptr<FreezeEngine> e;
};

// Exactly periodic, so that any whole number of periods matches perfectly.
std::vector<float> periodic(std::size_t length, int period, float amplitude) {
  std::vector<float> x(length);
  for (std::size_t i = 0; i < length; ++i) {
    x[i] = amplitude * std::sin(6.283185307179586 * static_cast<double>(i % period) / period);
  }
  return x;
}

double distanceToWholePeriods(double lag, double period) {
  const double r = std::fmod(lag, period);
  return std::min(r, period - r);
}

}  // namespace

TEST(SoundFreeze, SilentCaptureGivesTheFirstLagsOfBothSearches) {
  Engine engine;
  engine.freeze(true);
  EXPECT_EQ(engine->activeVoice, 1);
  const LoopVoice& v = engine->loopVoices[1];
  EXPECT_EQ(v.startA, 6500);
  EXPECT_EQ(v.endA, 14000);
  EXPECT_EQ(v.startB, 6300);
  EXPECT_EQ(v.endB, 12300);
  EXPECT_EQ(v.posA, 6500);
  EXPECT_EQ(v.posB, 7800);
  EXPECT_EQ(v.envTarget, 1.0f);
  for (float s : v.loopSamples) ASSERT_EQ(s, 0.0f);
  LoopVoice& voice = engine->loopVoices[1];
  for (int i = 0; i < 1000; ++i) {
    const frame_reference::HeadSamples heads = readFrame(voice);
    ASSERT_EQ(heads.a, 0.0f);
    ASSERT_EQ(heads.b, 0.0f);
  }
}

TEST(SoundFreeze, CaptureCopiesTheNewest14000SamplesInTimeOrder) {
  Engine engine;
  std::vector<float> ramp(kHistoryLength + 3000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.25f + 0.01f * static_cast<float>(i % 7);
  engine.feed(ramp);
  engine.freeze(true);
  // An even level is left (almost) alone by the levelling; neighbours differ by 0.01.
  const LoopVoice& v = engine->loopVoices[1];
  for (int k = 0; k < kLoopLength; ++k) {
    ASSERT_NEAR(v.loopSamples[k], ramp[ramp.size() - kLoopLength + k], 1e-3f) << k;
  }
}

TEST(SoundFreeze, SteadySineKeepsItsLevelAndSplicesInPhase) {
  for (int period : {37, 61, 97}) {
    SCOPED_TRACE(period);
    Engine engine;
    const std::vector<float> x = periodic(kHistoryLength, period, 0.5f);
    engine.feed(x);
    engine.freeze(true);
    const LoopVoice& v = engine->loopVoices[1];
    const std::size_t first = x.size() - kLoopLength;
    for (int k = 0; k < kLoopLength; ++k) {
      if (std::fabs(x[first + k]) < 0.1f) continue;
      ASSERT_NEAR(v.loopSamples[k] / x[first + k], 1.0f, 0.05f) << k;
    }
    // Within the 3-sample lag grid of a whole number of periods.
    const int lagA = v.endA - v.startA;
    const int lagB = v.endB - v.startB;
    EXPECT_LE(distanceToWholePeriods(lagA, period), 1.5) << lagA;
    EXPECT_LE(distanceToWholePeriods(lagB, period), 1.5) << lagB;
    EXPECT_GE(lagA, 7500);
    EXPECT_LE(lagA, 11799);
    EXPECT_GE(lagB, 6000);
    EXPECT_LE(lagB, 8799);
    // The stretch head A blends into at its seam matches the loop's tail.
    double cross = 0, a2 = 0, b2 = 0;
    for (int p = v.endA - kSeamLength; p < v.endA; ++p) {
      const double a = v.loopSamples[p], b = v.loopSamples[v.startA - v.endA + p];
      cross += a * b;
      a2 += a * a;
      b2 += b * b;
    }
    EXPECT_GT(cross / std::sqrt(a2 * b2), 0.99);
  }
}

TEST(SoundFreeze, SearchPicksTheStrictlyBestLagFirstOnTies) {
  // Identical candidates everywhere (a constant loop): the first lag wins.
  std::vector<float> loop(kLoopLength, 0.3f);
  EXPECT_EQ(kelvane::LoopSearch::exactLag(loop.data(), kelvane::kHeadASearch), 7500);
  // One candidate window that alone matches the reference pattern.
  std::vector<float> noise(kLoopLength);
  uint32_t state = 12345;
  for (float& s : noise) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  const int lag = 9000;  // on the 3-sample grid from 7500
  for (int k = 0; k < kSeamLength; ++k) noise[11952 - lag + k] = noise[11952 + k];
  EXPECT_EQ(kelvane::LoopSearch::exactLag(noise.data(), kelvane::kHeadASearch), lag);
  // Every score NaN: none beats the initial best, the fallback stays.
  std::vector<float> nan(kLoopLength, std::nanf(""));
  EXPECT_EQ(kelvane::LoopSearch::exactLag(nan.data(), kelvane::kHeadASearch), 9650);
}

TEST(SoundFreeze, PeakAboveTwoIsScaledDownToTwo) {
  struct Case {
    float even, odd;  // an alternating pattern has the same level in every window
    float expectEven, expectOdd;
  };
  const Case cases[] = {
      {5.0f, -2.5f, 2.0f, -1.0f},  // peak 5 after levelling: scaled by 0.4
      {2.0f, -2.0f, 2.0f, -2.0f},  // exactly at the limit: unchanged
      {-1.5f, 0.5f, -1.5f, 0.5f},
  };
  for (const Case& c : cases) {
    Engine engine;
    std::vector<float> x(kHistoryLength);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 == 0) ? c.even : c.odd;
    engine.feed(x);
    engine.freeze(true);
    const LoopVoice& v = engine->loopVoices[1];
    // 16384 - 14000 is even: loop index parity equals history index parity.
    for (int k = 0; k < kLoopLength; ++k) {
      ASSERT_EQ(v.loopSamples[k], k % 2 == 0 ? c.expectEven : c.expectOdd) << k;
    }
  }
}

TEST(SoundFreeze, HugeFiniteInputStillGivesAFiniteLoop) {
  // Quiet material with a burst near the largest float: levelling lifts the
  // quiet part fourfold, and nothing may overflow into an infinite peak.
  Engine engine;
  std::vector<float> x(kHistoryLength, 1e-3f);
  for (std::size_t i = 2400; i < 2600; ++i) x[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 3e38f;
  engine.feed(x);
  engine.freeze(true);
  const LoopVoice& v = engine->loopVoices[1];
  float peak = 0.0f;
  for (int k = 0; k < kLoopLength; ++k) {
    ASSERT_TRUE(std::isfinite(v.loopSamples[k])) << k;
    peak = std::max(peak, std::fabs(v.loopSamples[k]));
  }
  EXPECT_LE(peak, 2.0f);
  EXPECT_GT(peak, 1.0f);
}

TEST(SoundFreeze, LevellingLiftsQuietStretchesAtMostFourTimes) {
  Engine engine;
  // Quiet first half, loud tail: the first blocks aim at the upper limit.
  std::vector<float> x = periodic(kHistoryLength, 50, 1.0f);
  for (std::size_t i = 0; i < 8000; ++i) x[i] *= 0.01f;
  engine.feed(x);
  engine.freeze(true);
  const LoopVoice& v = engine->loopVoices[1];
  const std::size_t first = x.size() - kLoopLength;
  float maxGain = 0.0f;
  for (int k = 0; k < 5000; ++k) {
    if (std::fabs(x[first + k]) > 0.005f) maxGain = std::max(maxGain, v.loopSamples[k] / x[first + k]);
  }
  EXPECT_GT(maxGain, 3.9f);
  EXPECT_LE(maxGain, 4.0f + 1e-5f);
}

TEST(SoundFreeze, HeadsRunThroughTheirLoopsAndWrap) {
  Engine engine;
  engine.freeze(true, 5.0f);
  LoopVoice& v = engine->loopVoices[1];
  engine.read(v, 14000 - 6500 - 1);
  EXPECT_EQ(v.posA, 13999);
  engine.read(v, 1);
  EXPECT_EQ(v.posA, 6500);
  Engine other;
  other.freeze(true, 5.0f);
  LoopVoice& w = other->loopVoices[1];
  other.read(w, 12299 - 7800);
  EXPECT_EQ(w.posB, 12299);
  other.read(w, 1);
  EXPECT_EQ(w.posB, 6300);
}

TEST(SoundFreeze, SeamBlendsTheTailIntoTheStretchBeforeTheStart) {
  auto v = std::make_unique<LoopVoice>();
  for (int k = 0; k < kLoopLength; ++k) v->loopSamples[k] = static_cast<float>(k % 1000) * 0.001f;
  v->startA = 5000;
  v->endA = 14000;
  v->startB = 5000;
  v->endB = 12300;
  v->envGain = 1.0f;
  v->envTarget = 1.0f;
  v->envCoeff = 0.0f;
  struct Case {
    int pos;
    double weight;  // smoothstep weight of the stretch before the start
  };
  const double last = 2047.0 / 2048.0;
  const Case cases[] = {{11951, 0.0}, {11952, 0.0}, {12976, 0.5}, {13999, last * last * (3 - 2 * last)}};
  for (const Case& c : cases) {
    v->posA = c.pos;
    const float a = readFrame(*v).a;
    const double expected = v->loopSamples[c.pos] * (1 - c.weight) + v->loopSamples[c.pos - 9000] * c.weight;
    EXPECT_NEAR(a, expected, 1e-6) << c.pos;
  }
  EXPECT_EQ(v->posA, 5000);  // wrapped after 13999
}

TEST(SoundFreeze, HoldReleaseAndSnapToZero) {
  Engine engine;
  engine.freeze(true, 5.0f);
  LoopVoice& v = engine->loopVoices[1];
  EXPECT_NEAR(v.envCoeff, coeffOf(5.0), 1e-7);
  engine.read(v, 3000);
  EXPECT_GT(v.envGain, 0.9999f);
  engine.freeze(true, 100.0f);  // no edge: the new fade-in time applies from this block
  EXPECT_NEAR(v.envCoeff, coeffOf(100.0), 1e-7);
  engine.freeze(false, 100.0f, 50.0f);
  EXPECT_EQ(v.envTarget, 0.0f);
  EXPECT_NEAR(v.envCoeff, coeffOf(50.0), 1e-7);
  engine.freeze(false, 100.0f, 0.2f);  // times below 1 ms count as 1 ms
  EXPECT_NEAR(v.envCoeff, coeffOf(1.0), 1e-7);
  engine.freeze(false, 100.0f, 50.0f);
  const int32_t posA = v.posA;
  int reads = 0;
  while (v.envGain != 0.0f && reads < 100000) {
    readFrame(v);
    ++reads;
  }
  // 1 - 1e-6 of the way down with a 50 ms time constant: about 13.8 time constants.
  EXPECT_NEAR(reads, 13.8155 * 0.05 * kRate, 40.0);
  EXPECT_EQ(readFrame(v).a, 0.0f);
  const int32_t stopped = v.posA;
  readFrame(v);
  EXPECT_EQ(v.posA, stopped);  // a silent voice no longer moves
  EXPECT_NE(stopped, posA);
}

TEST(SoundFreeze, RefreezeMovesToTheOtherVoiceAndFadesTheOldOneIn25ms) {
  Engine engine;
  engine.feed(periodic(kHistoryLength, 100, 0.5f));
  engine.freeze(true);
  LoopVoice& first = engine->loopVoices[1];
  LoopVoice& second = engine->loopVoices[0];
  engine.read(first, 500);
  engine.freeze(false);
  EXPECT_NEAR(first.envCoeff, coeffOf(kReleaseMs), 1e-7);
  engine.read(first, 100);
  const float releasing = first.envGain;
  engine.feed(periodic(3000, 40, 0.2f));
  engine.freeze(true);
  EXPECT_EQ(engine->activeVoice, 0);
  EXPECT_EQ(first.envTarget, 0.0f);
  EXPECT_NEAR(first.envCoeff, coeffOf(25.0), 1e-7);
  EXPECT_EQ(first.envGain, releasing);
  EXPECT_EQ(second.envTarget, 1.0f);
  EXPECT_NEAR(second.envCoeff, coeffOf(kFadeInMs), 1e-7);
  EXPECT_EQ(second.envGain, 0.0f);
  // While both are read, the old one keeps its 25 ms fade on later blocks.
  engine.freeze(true);
  EXPECT_NEAR(first.envCoeff, coeffOf(25.0), 1e-7);

  // A third freeze reuses the first voice: new material at once, fading in
  // from the gain it still has.
  for (int i = 0; i < 200; ++i) {
    readFrame(first);
    readFrame(second);
  }
  const float remaining = first.envGain;
  ASSERT_GT(remaining, 0.0f);
  engine.feed(std::vector<float>(kHistoryLength, 0.0f));
  engine.freeze(false);
  engine.freeze(true);
  EXPECT_EQ(engine->activeVoice, 1);
  EXPECT_EQ(first.envGain, remaining);
  EXPECT_EQ(first.envTarget, 1.0f);
  EXPECT_NEAR(second.envCoeff, coeffOf(25.0), 1e-7);
  for (float s : first.loopSamples) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(first.startA, 6500);
}

TEST(SoundFreeze, ResetClearsEnvelopesHistoryAndSwitchOnly) {
  Engine engine;
  engine.feed(periodic(kHistoryLength, 100, 0.5f));
  engine.freeze(true);
  engine.read(engine->loopVoices[1], 10);
  const LoopVoice before = engine->loopVoices[1];
  engine->reset();
  const LoopVoice& after = engine->loopVoices[1];
  EXPECT_EQ(after.envGain, 0.0f);
  EXPECT_EQ(after.envTarget, 0.0f);
  EXPECT_EQ(after.envCoeff, before.envCoeff);
  EXPECT_EQ(after.startA, before.startA);
  EXPECT_EQ(after.posA, before.posA);
  EXPECT_EQ(after.posB, before.posB);
  EXPECT_EQ(after.loopSamples[13999], before.loopSamples[13999]);
  EXPECT_EQ(engine->writeIndex, 0);
  EXPECT_EQ(engine->activeVoice, 0);
  EXPECT_FALSE(engine->prevFreeze);
  for (float s : engine->history) ASSERT_EQ(s, 0.0f);
}
