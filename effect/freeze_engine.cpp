/*
 * Fills a loop voice from the recent input when a freeze starts and sets how the voices' envelopes
 * fade. On a rising edge the other voice takes over: capture copies the history into it, evens the
 * level, limits the peak and then picks loop points for two heads. Each step works in place on the
 * result of the one before, so their order matters.
 */
#include "effect/freeze_engine.h"

#include <cmath>

namespace kelvane {
namespace {

constexpr int32_t kCaptureOffset = kHistoryLength - kLoopLength;  // 2384
constexpr int32_t kTailStart = kLoopLength - kSeamLength;  // 11952: the tail levelling aims at
constexpr int32_t kLevelBlock = 256;
constexpr int32_t kLevelWindow = 512;  // each block's level is measured over this much
constexpr float kLevelFloor = 0.000001f;  // makes a silent capture's targets exactly 1
constexpr float kMinLevelGain = 0.5f;
// Share of the gap closed per sample: after a block of 256, about 0.99^256 = 8 % of it is left.
constexpr float kLevelGlide = 0.01f;
constexpr float kPeakLimit = 2.0f;
constexpr float kReplacedFadeSeconds = 0.025f;
constexpr int32_t kSearchLagStep = 3;
constexpr int32_t kSearchSampleStep = 4;
constexpr int32_t kSearchPairs = kSeamLength / kSearchSampleStep;  // 512
constexpr double kSearchEnergyFloor = 1e-9;
constexpr double kNoScore = -1e30;

// Head A loops [14000 - lag, 14000), head B [12300 - lag, 12300).
constexpr int32_t kEndB = 12300;
constexpr SpliceSearch kSearchA{kTailStart, 7500, 11799, 9650};
constexpr SpliceSearch kSearchB{kEndB - kSeamLength, 6000, 8799, 7400};
constexpr int32_t kHeadBStartOffset = 1500;  // so the heads start at different points

// One-pole coefficient for a time constant in ms; times below 1 ms count as 1 ms.
float timeCoeff(float sampleRate, float ms) {
  const float t = ms < 1.0f ? 1.0f : ms;
  return 1.0f - expf(-1.0f / (sampleRate * (t * 0.001f)));
}

double sumOfSquares(const float* x, int32_t count) {
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const double v = x[k];
    sum += v * v;
  }
  return sum;
}

}  // namespace

void FreezeEngine::updateFreeze(bool freezeOn, float sampleRate, float releaseMs, float fadeInMs) {
  LoopVoice& active = loopVoices[activeVoice];
  if (freezeOn == prevFreeze) {
    // No edge, but the release or fade-in time may have moved: the coefficient follows, the target
    // stays.
    active.envCoeff = timeCoeff(sampleRate, freezeOn ? fadeInMs : releaseMs);
    return;
  }
  prevFreeze = freezeOn;
  active.envTarget = 0.0f;
  if (freezeOn) {
    // The replaced voice keeps this fade until it is active again, as calls without an edge adjust
    // only the active one.
    active.envCoeff = 1.0f - expf(-1.0f / (sampleRate * kReplacedFadeSeconds));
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
  const int32_t w = writeIndex;
  // w holds the oldest sample, so skipping 2384 leaves the newest 14000, the last one at w - 1.
  for (int32_t k = 0; k < kLoopLength; ++k) loop[k] = history[(w + kCaptureOffset + k) & kHistoryMask];

  const float refRms = sqrtf(static_cast<float>(sumOfSquares(loop + kTailStart, kSeamLength) * (1.0 / kSeamLength)));

  // Even out the level towards the tail's, block by block, with a gain that
  // glides across block borders instead of stepping.
  float g = 1.0f;
  for (int32_t b = 0; b < kLoopLength; b += kLevelBlock) {
    // The window reaches into the next block, whose samples are not yet scaled; the last block,
    // from 13824, has only 176 left.
    const int32_t window = kLoopLength - b < kLevelWindow ? kLoopLength - b : kLevelWindow;
    const float blockRms = sqrtf(static_cast<float>(sumOfSquares(loop + b, window) / window));
    // A block at RMS 0.05 before a tail at 0.4 asks for a gain of 8 and gets 4.
    const float blockTarget =
        fminf(fmaxf((refRms + kLevelFloor) / (blockRms + kLevelFloor), kMinLevelGain), kMaxLevelGain);
    const int32_t end = b + kLevelBlock < kLoopLength ? b + kLevelBlock : kLoopLength;
    for (int32_t k = b; k < end; ++k) {
      g = g + (blockTarget - g) * kLevelGlide;
      loop[k] *= g;
    }
  }

  float peak = 0.0f;
  for (int32_t k = 0; k < kLoopLength; ++k) peak = fmaxf(peak, fabsf(loop[k]));
  if (peak > kPeakLimit) {
    const float scale = kPeakLimit / peak;
    for (int32_t k = 0; k < kLoopLength; ++k) loop[k] *= scale;
  }

  const int32_t lagA = bestSpliceLag(loop, kSearchA);
  voice.startA = kLoopLength - lagA;
  voice.endA = kLoopLength;
  const int32_t lagB = bestSpliceLag(loop, kSearchB);
  voice.startB = kEndB - lagB;
  voice.endB = kEndB;
  voice.posA = voice.startA;
  // startB is at most 12300 - 6000 = 6300, so head B begins by 7800, well before its end.
  voice.posB = voice.startB + kHeadBStartOffset;
}

// Compares the stretch before the loop's end with the one before each possible start, on every
// fourth sample, and returns the lag that correlates best.
int32_t FreezeEngine::bestSpliceLag(const float* loop, const SpliceSearch& search) {
  double bestScore = kNoScore;
  int32_t bestLag = search.fallbackLag;
  const float* ref = loop + search.referenceStart;
  for (int32_t lag = search.firstLag; lag <= search.lastLag; lag += kSearchLagStep) {
    const float* cand = ref - lag;
    double cross = 0.0;
    double energy = 0.0;
    for (int32_t k = 0; k < kSearchPairs; ++k) {
      const double r = ref[kSearchSampleStep * k];
      const double c = cand[kSearchSampleStep * k];
      cross += r * c;
      energy += c * c;
    }
    // The reference's energy is the same for every lag, so only the candidate's is divided out.
    const double score = cross / std::sqrt(kSearchEnergyFloor + energy);
    // Ties keep the shorter lag: a silent loop scores 0 throughout and gets firstLag.
    if (score > bestScore) {
      bestScore = score;
      bestLag = lag;
    }
  }
  return bestLag;
}

}  // namespace kelvane
