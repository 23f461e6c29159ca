// The effect's building blocks frame by frame, each step in its plain form
// on the blocks' public state, with none of the product's fast paths: the
// reference that the block paths of the product must match bit for bit.
// Splice targets come from the exact searches.
#pragma once

#include <cmath>
#include <cstdint>

#include "effect/search/pitch_search.h"
#include "effect/voices/freeze_engine.h"
#include "effect/voices/loop_voice.h"
#include "effect/voices/pitch_voice.h"

namespace frame_reference {

// One frame of both heads of a loop voice.
struct HeadSamples {
  float a;
  float b;
};

// A capture's loop, levelled and peak-limited from the engine's history:
// the copy, the tail's RMS and every block's window, each a float64 sum of
// squares in order, the glide sample by sample, the peak (NaN aside) and the
// scaling of the whole loop.
inline void levelledLoop(const kelvane::FreezeEngine& engine, float* loop) {
  using namespace kelvane;
  for (int32_t k = 0; k < kLoopLength; ++k) loop[k] = engine.history[(engine.captureStart() + k) & kHistoryMask];
  auto squares = [&](int32_t from, int32_t count) {
    double sum = 0.0;
    for (int32_t k = from; k < from + count; ++k) sum += static_cast<double>(loop[k]) * loop[k];
    return sum;
  };
  const float refRms = sqrtf(static_cast<float>(squares(kTailStart, kSeamLength) * (1.0 / kSeamLength)));
  float means[kLoopLength / kLevelBlock + 1];
  for (int32_t b = 0; b < kLoopLength; b += kLevelBlock) {
    const int32_t window = kLoopLength - b < kLevelWindow ? kLoopLength - b : kLevelWindow;
    means[b / kLevelBlock] = static_cast<float>(squares(b, window) / window);
  }
  float g = 1.0f;
  float peak = 0.0f;
  for (int32_t b = 0; b < kLoopLength; b += kLevelBlock) {
    const float blockRms = sqrtf(means[b / kLevelBlock]);
    const float target =
        fminf(fmaxf((refRms + kLevelFloor) / (blockRms + kLevelFloor), kMinLevelGain), kMaxLevelGain);
    for (int32_t k = b; k < b + kLevelBlock && k < kLoopLength; ++k) {
      g = g + (target - g) * kLevelGlide;
      loop[k] *= g;
      if (!std::isnan(loop[k])) peak = fmaxf(peak, fabsf(loop[k]));
    }
  }
  if (peak > kPeakLimit) {
    const float scale = kPeakLimit / peak;
    for (int32_t k = 0; k < kLoopLength; ++k) loop[k] *= scale;
  }
}

// One mono sample into the history ring, limited so that levelling cannot overflow.
inline void writeHistory(kelvane::FreezeEngine& engine, float mono) {
  const float limit = kelvane::kHistoryLimit;
  engine.history[engine.writeIndex] = mono > limit ? limit : (mono < -limit ? -limit : mono);
  engine.writeIndex = (engine.writeIndex + 1) & kelvane::kHistoryMask;
}

// One head: the sample at pos, blended over the last 2048 samples of the loop
// with the stretch before its start; then pos advances and wraps.
inline float readHead(const float* loop, int32_t& pos, int32_t start, int32_t end) {
  const int32_t p = pos;
  float s = loop[p];
  if (p >= end - kelvane::kSeamLength) {
    const float t = static_cast<float>(p - (end - kelvane::kSeamLength)) * 0.00048828125f;
    const float k = t * t * (3.0f - 2.0f * t);
    s = loop[p] * (1.0f - k) + loop[start - end + p] * k;
  }
  pos = p + 1 < end ? p + 1 : start;
  return s;
}

// One frame of a loop voice: the envelope, then heads A and B.
inline HeadSamples readLoopVoice(kelvane::LoopVoice& v) {
  v.envGain = v.envGain + (v.envTarget - v.envGain) * v.envCoeff;
  if (v.envGain < 0.000001f && v.envTarget == 0.0f) {
    v.envGain = 0.0f;
    return {0.0f, 0.0f};
  }
  const float a = v.envGain * readHead(v.loopSamples, v.posA, v.startA, v.endA);
  const float b = readHead(v.loopSamples, v.posB, v.startB, v.endB) * v.envGain;
  return {a, b};
}

// Catmull-Rom read at a fractional distance behind the write position.
inline float cubicRead(const kelvane::PitchVoice& v, double delay) {
  const double pos = static_cast<double>(v.writeIndex) - delay;
  const double whole = std::floor(pos);
  const int32_t i = static_cast<int32_t>(whole);
  const float f = static_cast<float>(pos - whole);
  const float ym1 = v.delayLine[(i - 1) & kelvane::kDelayLineMask];
  const float y0 = v.delayLine[i & kelvane::kDelayLineMask];
  const float y1 = v.delayLine[(i + 1) & kelvane::kDelayLineMask];
  const float y2 = v.delayLine[(i + 2) & kelvane::kDelayLineMask];
  return y0 + 0.5f * f *
                  ((y1 - ym1) +
                   f * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym1)));
}

inline void splice(kelvane::PitchVoice& v) {
  const kelvane::SpliceStart start = kelvane::spliceStart(v.pitchRatio, v.readDelay);
  const int32_t offset = kelvane::PitchSearch(v.delayLine, v.writeIndex, start.windows).exactOffset();
  v.crossfading = true;
  v.xfadePhase = 0.0f;
  v.xfadeStep = 1.0f / static_cast<float>(start.grain);
  v.xfadeDelay = start.base + offset;
}

// One frame of a pitch voice: write x, read, cross-fade, splice check, limits.
inline float processPitchVoice(kelvane::PitchVoice& v, float x) {
  v.writeIndex = (v.writeIndex + 1) & kelvane::kDelayLineMask;
  v.delayLine[v.writeIndex] = x;
  const float outgoing = cubicRead(v, v.readDelay);
  const double step = 1.0 - static_cast<double>(v.pitchRatio);
  float out = outgoing;
  bool checkSplice = true;
  if (v.crossfading) {
    const float incoming = cubicRead(v, v.xfadeDelay);
    const float p = v.xfadePhase;
    const float e = p * p * (3.0f - 2.0f * p);
    v.xfadePhase = p + v.xfadeStep;
    out = incoming * e + outgoing * (1.0f - e);
    v.xfadeDelay = v.xfadeDelay + step;
    if (v.xfadePhase < 1.0f) {
      v.readDelay = v.readDelay + step;
      checkSplice = false;
    } else {
      v.crossfading = false;
      v.readDelay = v.xfadeDelay + step;
    }
  } else {
    v.readDelay = v.readDelay + step;
  }
  if (checkSplice && (v.pitchRatio >= 1.0f ? v.readDelay <= 360.0 : v.readDelay >= 1644.0)) splice(v);
  if (v.readDelay > 8176.0) v.readDelay = 8176.0;
  if (v.readDelay < 4.0) v.readDelay = 4.0;
  return out;
}

}  // namespace frame_reference
