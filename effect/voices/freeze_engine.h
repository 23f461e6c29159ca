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
// A capture's levelling: block by block, each block's gain aims at the level
// of the loop's tail, measured over a window from the block's start, and
// glides there sample by sample; then the peak limit scales the loop down.
constexpr int32_t kTailStart = kLoopLength - kSeamLength;  // 11952: the tail levelling aims at
constexpr int32_t kLevelBlock = 256;
constexpr int32_t kLevelWindow = 512;  // each block's level is measured over this much
constexpr float kLevelFloor = 0.000001f;  // makes a silent capture's targets exactly 1
constexpr float kMinLevelGain = 0.5f;
constexpr float kMaxLevelGain = 4.0f;  // the most a capture lifts a quiet stretch
constexpr float kLevelGlide = 0.01f;  // of the way to the target, per sample
constexpr float kPeakLimit = 2.0f;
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
  // history (copy, levelling, peak limit, loop points) with the processor's
  // search kernels, or with the set given.
  void capture(LoopVoice& voice);
  void capture(LoopVoice& voice, const SearchKernels& kernels);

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

  // Where the loop a capture takes starts in the history: its newest
  // kLoopLength samples.
  int32_t captureStart() const { return (writeIndex + kHistoryLength - kLoopLength) & kHistoryMask; }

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
