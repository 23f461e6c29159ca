// Kelvane: a stereo freeze effect.
#pragma once

#include <cstdint>

#include "effect/filter/tone_filter.h"
#include "effect/mix/output_stage.h"
#include "effect/simd/float_bits.h"
#include "effect/voices/freeze_engine.h"
#include "effect/voices/pitch_voice.h"
#include "framework/base/plugin.h"

namespace kelvane {

// Parameter indices: hosts, programs and the signal path address parameters by index.
enum ParamIndex : int32_t {
  kMode = 0,
  kFreeze,
  kLevel,
  kDry,
  kFadeIn,
  kRelease,
  kFilter,
  kShimmer,
  kSub,
  kWidth,
  kDuck,
  kOut,
  kNumParams
};

constexpr int32_t kExpectedParamCount = 12;
static_assert(kNumParams == kExpectedParamCount, "parameter table and indices disagree");

// Every output sample is multiplied by this after process (about -3.1 dB).
constexpr float kOutputTrim = 0.69984f;

constexpr float kShimmerRatio = 2.0f;
constexpr float kSubRatio = 0.5f;

// A float function of a float, computed again only when the input changes
// (bit for bit): for the block values whose mapping takes a power function or
// an exponential.
class FloatMemo {
 public:
  template <typename Compute>
  float operator()(float input, Compute compute) {
    if (!known || bitsOf(input) != bitsOf(lastInput)) {
      lastInput = input;
      value = compute(input);
      known = true;
    }
    return value;
  }

 private:
  float lastInput = 0.0f;
  float value = 0.0f;
  bool known = false;
};

// What one block reads from the parameters, derived once before its frames.
struct BlockControls {
  bool freezeOn;
  float releaseMs;
  float fadeInMs;
  float levelGain;
  float dryGain;
  float duckDepth;  // negative: how far a full loop envelope ducks the dry path
  float shimmerGain;
  float subGain;
  float widthGain;
  float outGain;
  float cutoffHz;
  float duckCoeff;
};

class Kelvane : public mpc::Plugin {
 public:
  Kelvane();

  // Dispatcher thread (resume) or audio thread (start of a block).
  void prepare(double sampleRate, int32_t maxBlockSize) override;
  // Dispatcher thread (resume) or audio thread (start of a block). No allocation.
  void reset() override;
  // Audio thread. No allocation, lock, system call or exception.
  void process(const mpc::BlockContext& context) override;
  // Audio thread.
  float outputTrim() override { return kOutputTrim; }

  // Signal state: fixed members, nothing allocated while processing.
  float sampleRate = 44100.0f;
  float lastCutoff = -1.0f;  // -1 forces new coefficients at the next block
  float duckGain = 1.0f;  // 1 = dry not ducked
  ToneFilter toneFilter;  // coefficients and both channels' state
  PitchVoice shimmerVoice;
  PitchVoice subVoice;
  // How many of the latest samples fed to the pitch voices were +0.0, up to the
  // line length: at the full length their lines hold only zeros (as after reset).
  int32_t silentRun = kDelayLineLength;

 private:
  struct Channels;
  struct Chunk;

  // Audio thread, at the start of a block.
  [[gnu::always_inline]] inline BlockControls readControls();
  [[gnu::always_inline]] inline float blockValue(int32_t index);
  void updateToneFilter(float cutoffHz);
  // Audio thread: the steps of one chunk of frames, in signal order. Inlined
  // into process, where the compiler sees that the chunk is a local of its own.
  [[gnu::always_inline]] inline bool runLoopVoices(Chunk& chunk);
  [[gnu::always_inline]] inline void writeIdleLoopFrames(Chunk& chunk);
  [[gnu::always_inline]] inline void runPitchVoices(Chunk& chunk, bool silent);
  [[gnu::always_inline]] inline void runIdleChunk(const Channels& io, int32_t start, const BlockControls& controls,
                                                  Chunk& chunk);
  [[gnu::always_inline]] inline void runWetPath(const Channels& io, int32_t start, const BlockControls& controls,
                                                Chunk& chunk);

  FloatMemo plainMemo[kNumParams];
  FloatMemo outGainMemo;
  FloatMemo duckCoeffMemo;

  void declareParameters();
  void declarePrograms();

 public:
  // Last: its history, loops and search scratch are large, and what the
  // block reads of the members before it stays near the object's start.
  FreezeEngine freezeEngine;
};

}  // namespace kelvane
