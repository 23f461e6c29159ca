// The history of the mono input and the two loop voices a freeze captures into.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "effect/loop_search.h"
#include "effect/loop_voice.h"

namespace kelvane {

constexpr int32_t kHistoryLength = 16384;  // a power of two: indices wrap with a mask
constexpr int32_t kHistoryMask = kHistoryLength - 1;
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
  // Audio thread, once per frame.
  void write(float mono) {
    history[writeIndex] = mono > kHistoryLimit ? kHistoryLimit : (mono < -kHistoryLimit ? -kHistoryLimit : mono);
    writeIndex = (writeIndex + 1) & kHistoryMask;
  }
  // Audio thread: write for count frames in a row, in integer operations that
  // vectorize: for a non-NaN float, |x| > limit exactly when its magnitude bits
  // are larger, and NaN stays as write leaves it.
  void writeBlock(const float* mono, int32_t count) {
    while (count > 0) {
      const int32_t run = kHistoryLength - writeIndex < count ? kHistoryLength - writeIndex : count;
      uint32_t limitBits;
      std::memcpy(&limitBits, &kHistoryLimit, sizeof limitBits);
      float* out = history + writeIndex;
      for (int32_t n = 0; n < run; ++n) {
        uint32_t bits;
        std::memcpy(&bits, &mono[n], sizeof bits);
        const uint32_t magnitude = bits & 0x7fffffffu;
        const bool over = magnitude > limitBits && magnitude <= 0x7f800000u;
        bits = over ? (bits & 0x80000000u) | limitBits : bits;
        std::memcpy(&out[n], &bits, sizeof bits);
      }
      writeIndex = (writeIndex + run) & kHistoryMask;
      mono += run;
      count -= run;
    }
  }
  // Dispatcher or audio thread: clears the envelopes, then the history and the switch state.
  void reset();

  // Audio thread, inside updateFreeze: fills the voice from the current
  // history (copy, levelling, peak limit, loop points).
  void capture(LoopVoice& voice);
  // The lag whose candidate window best matches the reference window (first wins
  // on ties), or search.fallbackLag when none scores above the initial best.
  // The literal evaluation, one sum per loop; captures use loopSearch, which
  // decides the same.
  static int32_t bestSpliceLag(const float* loop, const SpliceSearch& search);

  float history[kHistoryLength] = {};
  int32_t writeIndex = 0;  // next write; the oldest sample sits here
  int32_t activeVoice = 0;
  bool prevFreeze = false;
  LoopVoice loopVoices[kNumLoopVoices];
  LoopSearch loopSearch;  // scratch of the loop-point searches
};

}  // namespace kelvane
