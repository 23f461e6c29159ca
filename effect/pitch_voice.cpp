#include "effect/pitch_voice.h"

#include <cmath>
#include <cstdlib>

namespace kelvane {
namespace {

// A fast voice splices once it has caught up to here, a slow one once it has
// fallen this far behind.
constexpr double kCatchUpDelay = 360.0;
constexpr double kFallBehindDelay = 1644.0;
constexpr double kMinReadDelay = 4.0;  // never reads the sample just written
constexpr double kMaxReadDelay = 8176.0;
constexpr double kNominalJump = 1024.0;
constexpr float kGrainScale = 288.0f;
constexpr float kMinSpeedDifference = 0.25f;
constexpr float kMaxGrain = 400.0f;
constexpr float kMinGrain = 48.0f;
constexpr float kMinCompareLength = 128.0f;
constexpr int32_t kCompareMargin = 40;
constexpr int32_t kCompareFloor = 64;
constexpr int32_t kCompareStep = 2;
constexpr int32_t kSearchRadius = 340;
constexpr int32_t kSearchStep = 2;
constexpr int32_t kCandidateMargin = 8;  // beyond the comparison length behind the input
constexpr int32_t kMaxCandidateDelay = 7592;  // away from the oldest part of the line
constexpr float kInitialBestScore = -2.0f;
constexpr float kDistancePenalty = -0.02f;  // at the widest offset; prefers the nominal jump
constexpr double kCandidateEnergyFloor = 1e-9;
constexpr double kCorrelationFloor = 1e-12;

}  // namespace

float PitchVoice::readAt(double delay) const {
  const double pos = static_cast<double>(writeIndex) - delay;
  const double whole = std::floor(pos);
  const int32_t i = static_cast<int32_t>(whole);
  const float f = static_cast<float>(pos - whole);
  const float ym1 = delayLine[(i - 1) & kDelayLineMask];
  const float y0 = delayLine[i & kDelayLineMask];
  const float y1 = delayLine[(i + 1) & kDelayLineMask];
  const float y2 = delayLine[(i + 2) & kDelayLineMask];
  return y0 + 0.5f * f *
                  ((y1 - ym1) +
                   f * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym1)));
}

float PitchVoice::processSample(float x) {
  writeIndex = (writeIndex + 1) & kDelayLineMask;
  delayLine[writeIndex] = x;
  const double step = 1.0 - static_cast<double>(pitchRatio);
  const float outgoing = readAt(readDelay);
  float out;
  bool checkSplice = true;
  if (crossfading) {
    const float incoming = readAt(xfadeDelay);
    const float p = xfadePhase;
    const float e = p * p * (3.0f - 2.0f * p);
    xfadePhase = p + xfadeStep;
    out = incoming * e + outgoing * (1.0f - e);
    xfadeDelay = xfadeDelay + step;
    if (xfadePhase < 1.0f) {
      readDelay = readDelay + step;
      checkSplice = false;
    } else {
      // The new position takes over and moves a second step in this sample.
      crossfading = false;
      readDelay = xfadeDelay + step;
    }
  } else {
    out = outgoing;
    readDelay = readDelay + step;
  }
  if (checkSplice) {
    if (pitchRatio >= 1.0f ? readDelay <= kCatchUpDelay : readDelay >= kFallBehindDelay) retrigger();
  }
  if (readDelay > kMaxReadDelay) readDelay = kMaxReadDelay;
  if (readDelay < kMinReadDelay) readDelay = kMinReadDelay;
  return out;
}

void PitchVoice::reset() {
  crossfading = false;
  for (float& sample : delayLine) sample = 0.0f;
  writeIndex = 0;
  readDelay = kResetReadDelay;
}

void PitchVoice::retrigger() {
  const int32_t dInt = static_cast<int32_t>(readDelay);
  const float grain =
      fmaxf(fminf(kGrainScale / fmaxf(fabsf(1.0f - pitchRatio), kMinSpeedDifference), kMaxGrain), kMinGrain);
  const int32_t g = static_cast<int32_t>(grain);
  int32_t n = static_cast<int32_t>(fmaxf(pitchRatio * static_cast<float>(g), kMinCompareLength));
  if (n > dInt - kCompareMargin) n = dInt - kCompareMargin;
  if (n <= kCompareFloor) n = kCompareFloor;
  // A fast voice jumps back, away from the input; a slow one forward, towards it.
  const double base = pitchRatio >= 1.0f ? readDelay + kNominalJump : readDelay - kNominalJump;
  const int32_t baseInt = static_cast<int32_t>(base);
  const int32_t offset = bestOffset(baseInt, dInt, n);
  crossfading = true;
  xfadePhase = 0.0f;
  xfadeStep = 1.0f / static_cast<float>(g);
  xfadeDelay = base + offset;
}

int32_t PitchVoice::bestOffset(int32_t baseInt, int32_t dInt, int32_t n) const {
  const int32_t w = writeIndex;
  // The reference is what the current read position is about to play.
  double refEnergy = 0.0;
  for (int32_t j = 0; j < n; j += kCompareStep) {
    const double r = delayLine[(w - dInt + j) & kDelayLineMask];
    refEnergy += r * r;
  }
  float bestScore = kInitialBestScore;
  int32_t best = 0;
  for (int32_t k = -kSearchRadius; k <= kSearchRadius; k += kSearchStep) {
    const int32_t cd = baseInt + k;
    if (cd < n + kCandidateMargin || cd > kMaxCandidateDelay) continue;
    double cross = 0.0;
    double candEnergy = 0.0;
    for (int32_t j = 0; j < n; j += kCompareStep) {
      const double r = delayLine[(w - dInt + j) & kDelayLineMask];
      const double c = delayLine[(w - cd + j) & kDelayLineMask];
      cross += r * c;
      candEnergy += c * c;
    }
    candEnergy = kCandidateEnergyFloor + candEnergy;
    const float corr = static_cast<float>(cross / std::sqrt(kCorrelationFloor + refEnergy * candEnergy));
    const float score = corr + static_cast<float>(std::abs(k)) * kDistancePenalty / static_cast<float>(kSearchRadius);
    if (score > bestScore) {
      bestScore = score;
      best = k;
    }
  }
  return best;
}

}  // namespace kelvane
