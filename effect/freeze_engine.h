// The history of the mono input and the two loop voices a freeze captures into.
#pragma once

#include <cstdint>
#include <limits>

#include "effect/core/constants.h"
#include "effect/loop_voice.h"
#include "effect/search/loop_search.h"

namespace kelvane {

constexpr int32_t kNumLoopVoices = 2;
constexpr float kMaxLevelGain = 4.0f;  // the most a capture lifts a quiet stretch
// Levelling multiplies a sample by up to kMaxLevelGain; a larger magnitude would
// overflow to infinity there and the peak limit would turn the loop into NaN.
constexpr float kHistoryLimit = std::numeric_limits<float>::max() / kMaxLevelGain;

class FreezeEngine {
 public:
  // Audio thread, once per block before its frames: reacts to edges of the
  // switch, captures on a rising edge and sets the envelope coefficients.
  void updateFreeze(bool freezeOn, float sampleRate, float releaseMs, float fadeInMs);
  // Dispatcher or audio thread: clears the envelopes, then the history and the switch state.
  void reset();

  // Audio thread, inside updateFreeze: fills the voice from the current
  // history (copy, levelling, peak limit, loop points).
  void capture(LoopVoice& voice);

  // Written by the frame loop's input pass, each sample limited to
  // +-kHistoryLimit, then writeIndex moved on.
  float history[kHistoryLength] = {};
  int32_t writeIndex = 0;  // next write; the oldest sample sits here
  int32_t activeVoice = 0;
  bool prevFreeze = false;
  LoopVoice loopVoices[kNumLoopVoices];
  LoopSearch loopSearch;  // scratch of the loop-point searches
};

}  // namespace kelvane
