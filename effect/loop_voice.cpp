#include "effect/loop_voice.h"

namespace kelvane {
namespace {

constexpr float kInverseSeamLength = 0.00048828125f;  // 1 / kSeamLength

// One head: the sample at pos, smoothstep-blended over the seam zone with the
// stretch just before start, so that the jump back to start continues the sound.
float readHead(const float* loop, int32_t& pos, int32_t start, int32_t end) {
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

}  // namespace

HeadSamples LoopVoice::readSample() {
  envGain = envGain + (envTarget - envGain) * envCoeff;
  if (envGain < kSilentGain && envTarget == 0.0f) {
    envGain = 0.0f;
    return {0.0f, 0.0f};
  }
  const float a = envGain * readHead(loopSamples, posA, startA, endA);
  const float b = readHead(loopSamples, posB, startB, endB) * envGain;
  return {a, b};
}

}  // namespace kelvane
