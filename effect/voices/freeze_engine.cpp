#include "effect/voices/freeze_engine.h"

#include <cmath>
#include <cstring>

#include "effect/core/one_pole.h"
#include "effect/search/float_search.h"
#include "effect/simd/float_bits.h"

namespace kelvane {
namespace {

constexpr int32_t kCaptureOffset = kHistoryLength - kLoopLength;  // 2384
constexpr int32_t kTailStart = kLoopLength - kSeamLength;  // 11952: the tail levelling aims at
constexpr int32_t kLevelBlock = 256;
constexpr int32_t kLevelWindow = 512;  // each block's level is measured over this much
constexpr float kLevelFloor = 0.000001f;  // makes a silent capture's targets exactly 1
constexpr float kMinLevelGain = 0.5f;
constexpr float kLevelGlide = 0.01f;
constexpr float kPeakLimit = 2.0f;
constexpr float kReplacedFadeSeconds = 0.025f;
constexpr int32_t kNumLevelBlocks = (kLoopLength + kLevelBlock - 1) / kLevelBlock;  // 55
// Blocks whose whole level window lies inside the loop.
constexpr int32_t kFullLevelWindows = (kLoopLength - kLevelWindow) / kLevelBlock + 1;  // 53
constexpr int32_t kSumChains = 8;  // levelWindowSums relies on 8

constexpr int32_t kHeadBStartOffset = 1500;  // so the heads start at different points

// One-pole coefficient for a time constant in ms; times below 1 ms count as 1 ms.
float timeCoeff(float sampleRate, float ms) {
  const float t = ms < 1.0f ? 1.0f : ms;
  return onePoleCoefficient(sampleRate, t * 0.001f);
}

double sumOfSquares(const float* x, int32_t count) {
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const double v = x[k];
    sum += v * v;
  }
  return sum;
}

// The sums of squares of count windows of kLevelWindow samples, kLevelBlock
// apart, several side by side: each sum still runs in order, term by term.
#if defined(__SSE2__)
// Two sums per SSE register; each lane is the same float64 operation as alone.
typedef double SumPair __attribute__((vector_size(16)));

void levelWindowSums(const float* x, int32_t count, double* sums) {
  for (int32_t first = 0; first < count; first += kSumChains) {
    const float* w[kSumChains];
    for (int32_t c = 0; c < kSumChains; ++c) w[c] = x + (first + c < count ? first + c : count - 1) * kLevelBlock;
    SumPair s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int32_t k = 0; k < kLevelWindow; ++k) {
      const SumPair v0 = {w[0][k], w[1][k]};
      const SumPair v1 = {w[2][k], w[3][k]};
      const SumPair v2 = {w[4][k], w[5][k]};
      const SumPair v3 = {w[6][k], w[7][k]};
      s0 += v0 * v0;
      s1 += v1 * v1;
      s2 += v2 * v2;
      s3 += v3 * v3;
    }
    const double s[kSumChains] = {s0[0], s0[1], s1[0], s1[1], s2[0], s2[1], s3[0], s3[1]};
    for (int32_t c = 0; c < kSumChains && first + c < count; ++c) sums[first + c] = s[c];
  }
}
#else
void levelWindowSums(const float* x, int32_t count, double* sums) {
  for (int32_t first = 0; first < count; first += kSumChains) {
    double s[kSumChains] = {};
    const float* w[kSumChains];
    for (int32_t c = 0; c < kSumChains; ++c) w[c] = x + (first + c < count ? first + c : count - 1) * kLevelBlock;
    for (int32_t k = 0; k < kLevelWindow; ++k) {
      for (int32_t c = 0; c < kSumChains; ++c) {
        const double v = w[c][k];
        s[c] += v * v;
      }
    }
    for (int32_t c = 0; c < kSumChains && first + c < count; ++c) sums[first + c] = s[c];
  }
}
#endif

// The gain of each of count samples, stepped from g towards target once per
// sample; returns the last. A step that leaves g as it is leaves it so for
// good, so the rest then has that gain (checked every eight steps).
float glide(float g, float target, float* gains, int32_t count) {
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const float before = g;
    for (int32_t j = 0; j < 8; ++j) {
      g = g + (target - g) * kLevelGlide;
      gains[k + j] = g;
    }
    if (g == before) {
      for (k += 8; k < count; ++k) gains[k] = g;
      return g;
    }
  }
  for (; k < count; ++k) {
    g = g + (target - g) * kLevelGlide;
    gains[k] = g;
  }
  return g;
}

}  // namespace

void FreezeEngine::updateFreeze(bool freezeOn, float sampleRate, float releaseMs, float fadeInMs) {
  LoopVoice& active = loopVoices[activeVoice];
  if (freezeOn == prevFreeze) {
    active.envCoeff = timeCoeff(sampleRate, freezeOn ? fadeInMs : releaseMs);
    return;
  }
  prevFreeze = freezeOn;
  active.envTarget = 0.0f;
  if (freezeOn) {
    active.envCoeff = onePoleCoefficient(sampleRate, kReplacedFadeSeconds);
    activeVoice = 1 - activeVoice;
    LoopVoice& fresh = loopVoices[activeVoice];
    capture(fresh);
    fresh.envTarget = 1.0f;
    fresh.envCoeff = timeCoeff(sampleRate, fadeInMs);
  } else {
    active.envCoeff = timeCoeff(sampleRate, releaseMs);
  }
}

void FreezeEngine::reset() {
  for (LoopVoice& voice : loopVoices) {
    voice.envGain = 0.0f;
    voice.envTarget = 0.0f;
  }
  for (float& sample : history) sample = 0.0f;
  writeIndex = 0;
  activeVoice = 0;
  prevFreeze = false;
}

void FreezeEngine::capture(LoopVoice& voice) {
  float* loop = voice.loopSamples;
  const int32_t start = (writeIndex + kCaptureOffset) & kHistoryMask;
  const int32_t beforeWrap = kHistoryLength - start < kLoopLength ? kHistoryLength - start : kLoopLength;
  std::memcpy(loop, history + start, beforeWrap * sizeof(float));
  std::memcpy(loop + beforeWrap, history, (kLoopLength - beforeWrap) * sizeof(float));

  const float refRms = sqrtf(static_cast<float>(sumOfSquares(loop + kTailStart, kSeamLength) * (1.0 / kSeamLength)));

  // Every block's level is measured on samples not yet levelled, so all the
  // sums can be taken before the levelling starts.
  double windowSums[kNumLevelBlocks];
  levelWindowSums(loop, kFullLevelWindows, windowSums);
  for (int32_t block = kFullLevelWindows; block < kNumLevelBlocks; ++block) {
    windowSums[block] = sumOfSquares(loop + block * kLevelBlock, kLoopLength - block * kLevelBlock);
  }

  // Even out the level towards the tail's, block by block, with a gain that
  // glides across block borders instead of stepping.
  const SearchKernels& kernels = searchKernels();
  float g = 1.0f;
  int32_t peakBits = 0;
  for (int32_t b = 0; b < kLoopLength; b += kLevelBlock) {
    const int32_t window = kLoopLength - b < kLevelWindow ? kLoopLength - b : kLevelWindow;
    const float blockRms = sqrtf(static_cast<float>(windowSums[b / kLevelBlock] / window));
    const float blockTarget =
        fminf(fmaxf((refRms + kLevelFloor) / (blockRms + kLevelFloor), kMinLevelGain), kMaxLevelGain);
    const int32_t count = kLoopLength - b < kLevelBlock ? kLoopLength - b : kLevelBlock;
    float gains[kLevelBlock];
    g = glide(g, blockTarget, gains, count);
    // The peak search rides along with the scaling.
    peakBits = kernels.scaleAndPeak(loop + b, gains, count, peakBits);
  }

  const float peak = floatOf(static_cast<uint32_t>(peakBits));
  if (peak > kPeakLimit) {
    const float scale = kPeakLimit / peak;
    for (int32_t k = 0; k < kLoopLength; ++k) loop[k] *= scale;
  }

  loopSearch.setLoop(loop, kernels);
  const int32_t lagA = loopSearch.bestLag(kHeadASearch);
  voice.startA = kLoopLength - lagA;
  voice.endA = kLoopLength;
  const int32_t lagB = loopSearch.bestLag(kHeadBSearch);
  voice.startB = kHeadBEnd - lagB;
  voice.endB = kHeadBEnd;
  voice.posA = voice.startA;
  voice.posB = voice.startB + kHeadBStartOffset;
}

}  // namespace kelvane
