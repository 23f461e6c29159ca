// One captured loop, played by two read heads whose loops differ in length.
#pragma once

#include <cmath>
#include <cstdint>

#include "effect/core/constants.h"

namespace kelvane {
// A released voice whose gain falls below this is silent for good.
constexpr float kSilentGain = 0.000001f;

// fmaxf and fminf, inline: NaN gives the other operand. Envelope gains are
// never -0, so which zero a tie of zeros returns does not matter. Static, so
// that no copy built for wider vectors can stand in for them.
static inline float maxNum(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (a > b ? a : b)); }
static inline float minNum(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (a < b ? a : b)); }

// The ducking envelope: the louder voice's gain, at most 1.
static inline float duckEnvelope(float gain0, float gain1) { return minNum(maxNum(gain0, gain1), 1.0f); }

struct HeadSamples {
  float a;
  float b;
};

struct LoopVoice;

// The per-frame state of one voice in locals, so that a run of frames keeps it
// in registers.
struct LoopCursor {
  explicit LoopCursor(const LoopVoice& voice);
  // Back into the voice: the positions and the gain are all a frame changes.
  void storeTo(LoopVoice& voice) const;
  // Audio thread, once per frame while either voice sounds or is held:
  // advances the envelope and both heads by one sample.
  inline HeadSamples read();

  const float* loop;
  int32_t startA, endA, startB, endB;
  int32_t posA, posB;
  float envGain, envTarget, envCoeff;
};

// A voice is read through a LoopCursor.
struct LoopVoice {
  float loopSamples[kLoopLength] = {};  // index 0 oldest, kLoopLength - 1 newest
  int32_t startA = 0;
  int32_t endA = 0;  // exclusive
  int32_t startB = 0;
  int32_t endB = 0;  // exclusive
  int32_t posA = 0;
  int32_t posB = 0;
  float envGain = 0.0f;
  float envTarget = 0.0f;
  float envCoeff = 0.0f;
};

inline LoopCursor::LoopCursor(const LoopVoice& voice)
    : loop(voice.loopSamples),
      startA(voice.startA),
      endA(voice.endA),
      startB(voice.startB),
      endB(voice.endB),
      posA(voice.posA),
      posB(voice.posB),
      envGain(voice.envGain),
      envTarget(voice.envTarget),
      envCoeff(voice.envCoeff) {}

inline void LoopCursor::storeTo(LoopVoice& voice) const {
  voice.posA = posA;
  voice.posB = posB;
  voice.envGain = envGain;
}

namespace loop_detail {

constexpr float kInverseSeamLength = 0.00048828125f;  // 1 / kSeamLength

// One head: the sample at pos, smoothstep-blended over the seam zone with the
// stretch just before start, so that the jump back to start continues the sound.
inline float readHead(const float* loop, int32_t& pos, int32_t start, int32_t end) {
  const int32_t p = pos;
  float s = loop[p];
  const int32_t seamStart = end - kSeamLength;
  if (p >= seamStart) {
    const float t = static_cast<float>(p - seamStart) * kInverseSeamLength;
    const float k = t * t * (3.0f - 2.0f * t);
    s = loop[p] * (1.0f - k) + loop[start - end + p] * k;
  }
  pos = p + 1 < end ? p + 1 : start;
  return s;
}

}  // namespace loop_detail

inline HeadSamples LoopCursor::read() {
  envGain = envGain + (envTarget - envGain) * envCoeff;
  if (envGain < kSilentGain && envTarget == 0.0f) {
    envGain = 0.0f;
    return {0.0f, 0.0f};
  }
  const float a = envGain * loop_detail::readHead(loop, posA, startA, endA);
  const float b = loop_detail::readHead(loop, posB, startB, endB) * envGain;
  return {a, b};
}

}  // namespace kelvane
