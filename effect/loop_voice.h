// One captured loop, played by two read heads whose loops differ in length.
#pragma once

#include <cstdint>

namespace kelvane {

constexpr int32_t kLoopLength = 14000;
// The last stretch of each head's loop, blended into the material before its start.
constexpr int32_t kSeamLength = 2048;
// A released voice whose gain falls below this is silent for good.
constexpr float kSilentGain = 0.000001f;

struct HeadSamples {
  float a;
  float b;
};

class LoopVoice {
 public:
  // Audio thread, once per frame while either voice sounds or is held:
  // advances the envelope and both heads by one sample.
  HeadSamples readSample();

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

}  // namespace kelvane
