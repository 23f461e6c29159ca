// The history of the mono input and the two loop voices a freeze captures into.
#pragma once

#include <cstdint>
#include <limits>

#include "effect/core/constants.h"
#include "effect/search/loop_search.h"
#include "effect/voices/history_kernels.h"
#include "effect/voices/loop_voice.h"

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

  // Audio thread: a chunk of input frames through the input stage into the
  // history ring, in at most two runs; finite[n] all ones where both inputs
  // are finite. A non-finite input must not reach the history: a later
  // capture would turn the loop and then the filter state into NaN for good.
  [[gnu::always_inline]] void takeInput(const HistoryKernels& kernels, const float* inL, const float* inR,
                                        int32_t count, uint32_t* finite) {
    const int32_t first = kHistoryLength - writeIndex < count ? kHistoryLength - writeIndex : count;
    kernels.inputFrames(inL, inR, kHistoryLimit, first, history + writeIndex, finite);
    kernels.inputFrames(inL + first, inR + first, kHistoryLimit, count - first, history, finite + first);
    writeIndex = (writeIndex + count) & kHistoryMask;
  }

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
